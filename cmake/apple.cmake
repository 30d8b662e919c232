# macOS: KEMEngine.bundle, a loadable bundle (MH_BUNDLE) with both Intel and
# Apple-silicon code, exporting only _EntryPoint, signed ad hoc after the build
# when codesign is there (arm64 code must be signed to load at all).
# Nothing on our Linux machines compiles this file's target; every setting is
# checked against Apple's and CMake's documentation (docs/platforms.md).
#
#   BUNDLE + BUNDLE_EXTENSION   CMake's CFBundle for a MODULE library:
#                               KEMEngine.bundle/Contents/{Info.plist,MacOS/KEMEngine}
#   OSX_ARCHITECTURES           one universal (fat) binary; the layer libraries are
#                               universal too, so that both slices link
#   -exported_symbols_list      ld64's counterpart of GNU ld's --version-script
#                               (undefined symbols are an error by default in
#                               Apple's linker; its -undefined option is deprecated)
#   codesign --sign -           an ad-hoc signature, on the bundle and on kem (the
#                               tool beside it); notarization is the distributor's step
#
# The cross check on Linux (cmake/macos-zig.cmake) runs this file too, one
# slice per build, with Zig's linker in place of Apple's (KEM_APPLE_LD64 OFF).

set(KEM_APPLE_ARCHITECTURES "x86_64;arm64" CACHE STRING "Slices of the plug-in bundle")
option(KEM_APPLE_LD64 "Link with Apple's linker options (exported symbols list)" ON)

configure_file(${CMAKE_CURRENT_SOURCE_DIR}/cmake/Info.plist.in ${CMAKE_BINARY_DIR}/KEMEngine-Info.plist @ONLY)

foreach(layer platform plugin host timeline events server commands surface module tool)
  set_target_properties(kem_${layer} PROPERTIES OSX_ARCHITECTURES "${KEM_APPLE_ARCHITECTURES}")
endforeach()

# kem, the person's tool beside the bundle: universal and signed the same way.
set_target_properties(kem PROPERTIES OSX_ARCHITECTURES "${KEM_APPLE_ARCHITECTURES}")

set_target_properties(KEMEngine PROPERTIES
  BUNDLE TRUE
  BUNDLE_EXTENSION bundle
  OSX_ARCHITECTURES "${KEM_APPLE_ARCHITECTURES}"
  MACOSX_BUNDLE_INFO_PLIST ${CMAKE_BINARY_DIR}/KEMEngine-Info.plist)
if(KEM_APPLE_LD64)
  target_link_options(KEMEngine PRIVATE
    "LINKER:-exported_symbols_list,${CMAKE_CURRENT_SOURCE_DIR}/module/exports.apple")
else()
  # Zig's linker makes no MH_BUNDLE (a dynamic library stands in for the
  # check: same code, same imports) and reads -force_load only in -Wl form.
  set(CMAKE_SHARED_MODULE_CREATE_CXX_FLAGS "-shared")
  set(CMAKE_LINK_LIBRARY_USING_WHOLE_ARCHIVE "-Wl,-force_load,<LIB_ITEM>")
  set(CMAKE_LINK_LIBRARY_USING_WHOLE_ARCHIVE_SUPPORTED TRUE)
endif()

# Where CoreGraphics.framework is looked for besides the system's: the cross
# check's stand-in (tests/macos); empty on a Mac.
set(KEM_CORE_GRAPHICS_FRAMEWORK_DIR "" CACHE PATH "Extra framework folder for CoreGraphics")
if(KEM_CORE_GRAPHICS_FRAMEWORK_DIR)
  target_compile_options(kem_platform PRIVATE "-F${KEM_CORE_GRAPHICS_FRAMEWORK_DIR}")
  target_link_options(kem_platform INTERFACE "-F${KEM_CORE_GRAPHICS_FRAMEWORK_DIR}")
endif()

# Where the CommonCrypto headers that the compiler's Apple files lack are found:
# the cross check's stand-ins (tests/macos/include); empty on a Mac.
set(KEM_APPLE_STAND_IN_INCLUDE_DIR "" CACHE PATH "Extra system include folder for CommonCrypto's headers")
if(KEM_APPLE_STAND_IN_INCLUDE_DIR)
  target_include_directories(kem_platform SYSTEM PRIVATE ${KEM_APPLE_STAND_IN_INCLUDE_DIR})
endif()

find_program(KEM_CODESIGN codesign)
if(KEM_CODESIGN)
  add_custom_command(TARGET KEMEngine POST_BUILD
    COMMAND ${KEM_CODESIGN} --force --sign - --timestamp=none "$<TARGET_BUNDLE_DIR:KEMEngine>"
    COMMENT "Signing KEMEngine.bundle ad hoc"
    VERBATIM)
  add_custom_command(TARGET kem POST_BUILD
    COMMAND ${KEM_CODESIGN} --force --sign - --timestamp=none "$<TARGET_FILE:kem>"
    COMMENT "Signing kem ad hoc"
    VERBATIM)
endif()
