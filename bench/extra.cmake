# ftp_bench compares the FTP client with libcurl doing the same transfers in-process, against a
# vsftpd it starts from tests/servers/.
find_package(CURL REQUIRED)
if(TARGET ftp_bench)
    target_link_libraries(ftp_bench PRIVATE CURL::libcurl)
    target_compile_definitions(ftp_bench PRIVATE HAILPOST_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
endif()
