# The Debian package (cpack -G DEB, see scripts/package.sh): the installed
# files under /usr. dlib is linked in statically; the package depends on the
# shared libraries the programs load.
set(CPACK_PACKAGE_NAME velmar)
set(CPACK_PACKAGE_VERSION ${VELMAR_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Desktop face finder for photos, and a batch face finder")
set(CPACK_PACKAGE_DESCRIPTION
  "Velmar Face finder opens a photo, finds the faces with a bank of HOG face detectors at up to three scales or with dlib's CNN face model, and draws a box over each. velmar-find does the same for whole folders and file lists, several images at once or shared among machines. Photos it reads: ${VELMAR_PHOTO_FORMATS}. What it writes: ${VELMAR_OUTPUT_FORMATS}.")
set(CPACK_PACKAGE_CONTACT "Velmar developers <velmar@localhost>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
  "libc6 (>= 2.34), libgcc-s1, libstdc++6 (>= 12), libgomp1, libx11-6, libpng16-16, libjpeg62-turbo, libexif12, libheif1, libwebp7, libtiff6, libraw20, libexiv2-27, zlib1g")
# cpack would otherwise build every target (tests and benchmarks too) before
# installing; scripts/package.sh builds the two programs it needs.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
include(CPack)
