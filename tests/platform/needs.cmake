# Plug-ins of the virtual channels stand for any libraries to load.
add_dependencies(platform_tests zarko_vchan_echo zarko_vchan_failing zarko_vchan_marking)
