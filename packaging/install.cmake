# What `cmake --install` puts where (GNU directory layout), and the Debian package built from
# the same files by `cpack -G DEB` in a build directory.
#
#   bin/QuilvexC                                   the program
#   bin/QUILVEX -> QuilvexC                        the name the abort lines' advice uses
#   share/man/man1/QuilvexC.1.gz, QUILVEX.1.gz     the manual page (and a link to it)
#   share/bash-completion/completions/QuilvexC     completion (and QUILVEX, a link to it)
#   share/doc/quilvex/                             Quilvex.DOC, README.md, LICENSE, copyright,
#                                                  changelog.gz, the examples
#   share/lintian/overrides/quilvex                the package checker's known exceptions

set(quilvex_docdir ${CMAKE_INSTALL_DATADIR}/doc/quilvex)
set(quilvex_stage ${CMAKE_BINARY_DIR}/install-stage)

install(TARGETS QuilvexC RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Links are made in the build tree and installed as links.
file(MAKE_DIRECTORY ${quilvex_stage})
file(CREATE_LINK QuilvexC ${CMAKE_BINARY_DIR}/QUILVEX SYMBOLIC)
file(CREATE_LINK QuilvexC.1.gz ${quilvex_stage}/QUILVEX.1.gz SYMBOLIC)
file(CREATE_LINK QuilvexC ${quilvex_stage}/QUILVEX SYMBOLIC)
install(FILES ${CMAKE_BINARY_DIR}/QUILVEX DESTINATION ${CMAKE_INSTALL_BINDIR})

# Compressed without a name or time stamp, so that the same sources give the same bytes.
foreach(page IN ITEMS docs/QuilvexC.1 packaging/changelog)
  get_filename_component(name ${page} NAME)
  add_custom_command(
    OUTPUT ${quilvex_stage}/${name}.gz
    COMMAND sh -c "gzip -9nc '${CMAKE_SOURCE_DIR}/${page}' > '${quilvex_stage}/${name}.gz'"
    DEPENDS ${CMAKE_SOURCE_DIR}/${page}
    VERBATIM)
  list(APPEND quilvex_compressed ${quilvex_stage}/${name}.gz)
endforeach()
add_custom_target(quilvex_compressed_docs ALL DEPENDS ${quilvex_compressed})

install(FILES ${quilvex_stage}/QuilvexC.1.gz ${quilvex_stage}/QUILVEX.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES packaging/bash-completion/QuilvexC ${quilvex_stage}/QUILVEX
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
install(FILES docs/Quilvex.DOC README.md LICENSE packaging/copyright
              ${quilvex_stage}/changelog.gz
        DESTINATION ${quilvex_docdir})
install(FILES packaging/lintian-overrides RENAME quilvex
        DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides)
install(FILES examples/sample.txt examples/people.csv examples/people.qvs
        DESTINATION ${quilvex_docdir}/examples)

# The Debian package.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quilvex)
set(CPACK_PACKAGE_VENDOR "The Quilvex developers")
set(CPACK_PACKAGE_CONTACT "The Quilvex developers <quilvex@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "sort data files of any size in a small fixed memory pool")
set(CPACK_PACKAGE_DESCRIPTION
    "QuilvexC sorts text records with CR LF or another terminator, delimited records\n"
    "with quoted fields, fixed-length records and dBASE tables by up to eight key\n"
    "segments. It reduces each record to a short key record, sorts those in a few\n"
    "small buffers, spills sorted runs to the current directory, merges them and\n"
    "fetches each record from its input at the end. Jobs can be kept in settings\n"
    "files.")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_PACKAGE_INSTALL_DIRECTORY /usr)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
include(CPack)
