# ftp_bench compares the FTP client with libcurl doing the same transfers in-process, against a
# vsftpd it starts from tests/servers/.
find_package(CURL REQUIRED)
if(TARGET ftp_bench)
    target_link_libraries(ftp_bench PRIVATE CURL::libcurl)
    # The scripted FTP server's serving mode, which its last rows run against, from the
    # test-support library (the tests are built with the benchmarks).
    target_link_libraries(ftp_bench PRIVATE hailpost_test_support)
    target_compile_definitions(ftp_bench PRIVATE HAILPOST_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
endif()
# tick_bench drives the window (hailpost_ui) on Qt's offscreen platform, against a coturn it
# starts from tests/servers/.
if(TARGET tick_bench)
    target_link_libraries(tick_bench PRIVATE hailpost_ui Qt6::Widgets)
    target_compile_definitions(tick_bench PRIVATE HAILPOST_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
endif()
# sftp_bench runs the SFTP uploader (hailpost_upload) next to OpenSSH's sftp -b, against an sshd
# it starts from tests/servers/.
if(TARGET sftp_bench)
    target_link_libraries(sftp_bench PRIVATE hailpost_upload)
    target_compile_definitions(sftp_bench PRIVATE HAILPOST_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
endif()
# watch_idle_bench runs hailpost --watch itself, with the kernel's address events and with the
# one-second poll.
if(TARGET watch_idle_bench)
    target_compile_definitions(watch_idle_bench PRIVATE HAILPOST_BINARY="$<TARGET_FILE:hailpost>")
    add_dependencies(watch_idle_bench hailpost)
endif()
# targets_bench publishes to several targets at once (hailpost_publish) against scripted FTP
# servers in serving mode behind fronts that hold the greeting back.
if(TARGET targets_bench)
    target_link_libraries(targets_bench PRIVATE hailpost_publish hailpost_test_support)
endif()
# router_bench runs bench/router_latency.sh, the real program against miniupnpd in network
# namespaces.
if(TARGET router_bench)
    target_compile_definitions(router_bench PRIVATE HAILPOST_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
                                                    HAILPOST_BINARY="$<TARGET_FILE:hailpost>")
    add_dependencies(router_bench hailpost)
endif()
