# What "cmake --install" puts where, and the Debian package that CPack makes of it
# (scripts/package-deb.sh): the programs in bin/, the README, the pages of docs/ with every
# picture they show and the license in share/doc/quorvane-tools/, the Blender add-on's zip in
# share/quorvane-tools/. tests/deb_check.sh fails when a page shows a picture not listed here.
include(GNUInstallDirs)

set(QV_PACKAGE_NAME quorvane-tools)
set(QV_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/${QV_PACKAGE_NAME})

install(TARGETS extractor viewer RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET converter)
  install(TARGETS converter RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
# The converter's Draco decoder, which it runs from its own folder.
if(TARGET converter-draco)
  install(TARGETS converter-draco RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
install(FILES README.md LICENSE DESTINATION ${QV_DOC_DIR})
install(FILES docs/guide.md docs/programs.md docs/converter.md docs/blender.md docs/building.md
              docs/development.md docs/performance.md
        DESTINATION ${QV_DOC_DIR}/docs)
install(FILES docs/screenshot.png docs/gallery.png docs/gallery-view.png docs/blender-addon.png
              docs/blender-addon-dialog.png docs/blender-addon-archive-dialog.png docs/performance.png
        DESTINATION ${QV_DOC_DIR}/docs)
if(QV_ADDON_ZIP)
  install(FILES ${QV_ADDON_ZIP} DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/${QV_PACKAGE_NAME})
endif()

set(CPACK_PACKAGE_NAME ${QV_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Extractor, viewer and converter for the game's 3D models")
set(CPACK_PACKAGE_DESCRIPTION
    "extractor pulls the model, material and colormap files out of the game's LAB archives; viewer shows one model textured in a window with an orbit camera and a menu of the models it knows; converter takes them out to glTF, PNG and pictures.")
set(CPACK_PACKAGE_CONTACT "The Quorvane model tools developers")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
# quorvane-tools_<version>_<architecture>.deb
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
# The dependencies are the Debian packages that hold the shared libraries the programs link
# (libglut3.12, libgl1, libglu1-mesa, libwebp7, libavif15, libstdc++6, libc6, ...), found by
# dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# What the programs load but do not link: the gallery copies three.js (the library, its glTF
# loader and its orbit controls) from libjs-three beside its page.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libjs-three")
include(CPack)
