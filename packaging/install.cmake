# What `cmake --install` puts where (GNU directory layout), and the Debian package built from
# the same files by `cpack -G DEB` in a build directory.
#
#   bin/QuilvexC                                   the program
#   bin/QUILVEX -> QuilvexC                        the name the abort lines' advice uses
#   share/man/man1/QuilvexC.1.gz, QUILVEX.1.gz     the manual page (and a link to it)
#   share/bash-completion/completions/QuilvexC     completion (and QUILVEX, a link to it)
#   share/doc/quilvex/                             Quilvex.DOC, README.md, LICENSE, copyright,
#                                                  changelog.gz, the examples
# and, in the Debian package only,
#   share/lintian/overrides/quilvex                the package checker's known exceptions
#
# The help screen and the manual page name the documentation directory of the prefix the build
# is configured for (CMAKE_INSTALL_PREFIX, /usr by the presets: the package's).

set(quilvex_docdir ${CMAKE_INSTALL_DATADIR}/doc/quilvex)
set(quilvex_full_docdir ${CMAKE_INSTALL_FULL_DATADIR}/doc/quilvex)
set(quilvex_stage ${CMAKE_BINARY_DIR}/install-stage)
target_compile_definitions(quilvex_shell PRIVATE QUILVEX_DOC_DIR="${quilvex_full_docdir}")

install(TARGETS QuilvexC RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# A stripped install (--strip, and the package) also drops the compilers' .comment notes, as
# Debian's own packages do.
install(CODE "
  if(CMAKE_INSTALL_DO_STRIP)
    execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
                    \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/QuilvexC\"
                    COMMAND_ERROR_IS_FATAL ANY)
  endif()")

# Links are made in the build tree and installed as links.
file(MAKE_DIRECTORY ${quilvex_stage})
file(CREATE_LINK QuilvexC ${CMAKE_BINARY_DIR}/QUILVEX SYMBOLIC)
file(CREATE_LINK QuilvexC.1.gz ${quilvex_stage}/QUILVEX.1.gz SYMBOLIC)
file(CREATE_LINK QuilvexC ${quilvex_stage}/QUILVEX SYMBOLIC)
install(FILES ${CMAKE_BINARY_DIR}/QUILVEX DESTINATION ${CMAKE_INSTALL_BINDIR})

# Compressed without a name or time stamp, so that the same sources give the same bytes. The
# manual page names the documentation directory of the configured prefix.
foreach(page IN ITEMS docs/QuilvexC.1 packaging/changelog)
  get_filename_component(name ${page} NAME)
  add_custom_command(
    OUTPUT ${quilvex_stage}/${name}.gz
    COMMAND sh -c "sed 's|/usr/share/doc/quilvex|${quilvex_full_docdir}|g' '${CMAKE_SOURCE_DIR}/${page}' | gzip -9nc > '${quilvex_stage}/${name}.gz'"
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
install(FILES examples/sample.txt examples/fruit.txt examples/people.csv examples/people.qvs
        DESTINATION ${quilvex_docdir}/examples)

# The Debian package. Its lintian overrides are added by a script that only CPack runs, so
# that `cmake --install` puts nothing of the package checker's under the prefix.
set(CPACK_INSTALL_SCRIPTS ${CMAKE_SOURCE_DIR}/packaging/install-lintian-overrides.cmake)
set(CPACK_QUILVEX_LINTIAN_OVERRIDES ${CMAKE_SOURCE_DIR}/packaging/lintian-overrides)
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quilvex)
set(CPACK_PACKAGE_VENDOR "The Quilvex developers")
set(CPACK_PACKAGE_CONTACT "The Quilvex developers <quilvex@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "sort data files of any size in a small fixed memory pool")
set(CPACK_PACKAGE_DESCRIPTION
    "QuilvexC sorts text files with CR LF, LF or other line ends, comma-delimited\n"
    "files, fixed-length records and dBASE tables of any size by up to eight byte\n"
    "ranges or fields, stably, into one output file. It works in about 1 MiB of\n"
    "memory and keeps its temporary files in the current directory, so a batch\n"
    "job controls where the room for a large sort comes from.")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_PACKAGE_INSTALL_DIRECTORY ${CMAKE_INSTALL_PREFIX})
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The completion script runs under the bash-completion framework.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS bash-completion)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
include(CPack)
