# The Debian package: `cpack -G DEB` in the release build, as
# scripts/package.sh does. Depends come from dpkg-shlibdeps.
include(GNUInstallDirs)

# Debian's documentation files: the copyright, and the changelog compressed.
set(IMPRIMO_PACKAGE_DOCDIR ${CMAKE_INSTALL_DATADIR}/doc/imprimo)
configure_file(${CMAKE_CURRENT_LIST_DIR}/changelog ${CMAKE_BINARY_DIR}/packaging/changelog COPYONLY)
imprimo_gzip(${CMAKE_BINARY_DIR}/packaging/changelog)
add_custom_target(imprimo_package_changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/copyright ${CMAKE_BINARY_DIR}/packaging/changelog.gz
  DESTINATION ${IMPRIMO_PACKAGE_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME imprimo)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Imprimo developers")
set(CPACK_PACKAGE_CONTACT "The Imprimo developers <maintainers@imprimo.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "watermark images and prove their ownership")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# The release build carries debug information; the package does not.
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://imprimo.org/)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# What no library link shows: the font text marks are drawn with by default.
# dpkg-shlibdeps adds the libraries to it.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-dejavu-core")
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
# CPack puts the summary first and indents the paragraphs as dpkg wants.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Imprimo is a desktop application for watermarking raster images (BMP,
JPEG, PNG and GIF). It blends a visible watermark, a logo or a line of
text, into an image in the 8x8 DCT domain, hides an invisible mark made
from a 1-bit image and a secret key, and verifies the ownership of a
suspect copy against the unmarked original, after aligning a resized,
cropped, rotated or mirrored copy.

The package holds the application (imprimo) and the command-line tool
imprimo-cli, which does the same work on many files at once.")
include(CPack)
