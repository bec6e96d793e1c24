# Run by CPack only (CPACK_INSTALL_SCRIPTS): puts the lintian overrides into the package's tree.
# `cmake --install` never runs it, so an install from source carries no lintian file.
file(INSTALL ${CPACK_QUILVEX_LINTIAN_OVERRIDES} DESTINATION ${CMAKE_INSTALL_PREFIX}/share/lintian/overrides
     RENAME quilvex)
