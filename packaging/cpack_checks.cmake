# Read by cpack before it makes a package (CPACK_PROJECT_CONFIG_FILE).
# The Debian package installs under /usr, and the manual pages in it name
# the installed files by the prefix the build was configured with: the two
# must agree.
if(CPACK_GENERATOR STREQUAL "DEB" AND
   NOT CPACK_ZUBRINOX_CONFIGURED_PREFIX STREQUAL CPACK_PACKAGING_INSTALL_PREFIX)
  message(FATAL_ERROR
          "the Debian package installs under ${CPACK_PACKAGING_INSTALL_PREFIX}, but this build "
          "was configured for ${CPACK_ZUBRINOX_CONFIGURED_PREFIX}: configure it again with "
          "-DCMAKE_INSTALL_PREFIX=${CPACK_PACKAGING_INSTALL_PREFIX}")
endif()
