add_dependencies(plugin_tests zarko_client zarko-host)
