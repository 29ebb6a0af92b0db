add_dependencies(plugin_tests zarko_client zarko-host zarko-test-server)
# The installation test builds its C host with this build's tools, and with its sanitizers, whose
# run-time the installed library needs; as in the library, any report ends the host.
set(host_flags "")
if(ZARKO_SANITIZERS)
  set(host_flags "-fsanitize=${ZARKO_SANITIZERS} -fno-sanitize-recover=all")
endif()
target_compile_definitions(
  plugin_tests PRIVATE ZARKO_CMAKE="${CMAKE_COMMAND}" ZARKO_PKG_CONFIG="${PKG_CONFIG_EXECUTABLE}"
                       ZARKO_C_COMPILER="${CMAKE_C_COMPILER}" ZARKO_HOST_FLAGS="${host_flags}"
                       ZARKO_VERSION="${PROJECT_VERSION}")
