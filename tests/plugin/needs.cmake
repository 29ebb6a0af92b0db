add_dependencies(plugin_tests zarko_client zarko-host)
# The installation test runs the tools of this build.
target_compile_definitions(plugin_tests PRIVATE ZARKO_CMAKE="${CMAKE_COMMAND}"
                                                ZARKO_PKG_CONFIG="${PKG_CONFIG_EXECUTABLE}"
                                                ZARKO_VERSION="${PROJECT_VERSION}")
