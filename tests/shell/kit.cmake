# Tests of the shell kit.
tarnvale_add_test(test_kit_logic SOURCES
  kit/kit_test_support.h
  kit/test_screen_scale.cpp
  kit/test_kit_services.cpp
  kit/test_system_share.cpp
  kit/test_code_input.cpp
  kit/test_qr_code.cpp
  kit/test_row_list_model.cpp
)
# The QR test reads its symbols back with a decoder.
find_package(ZXing REQUIRED)
target_link_libraries(test_kit_logic PRIVATE ZXing::ZXing)
tarnvale_add_test(test_kit_views SOURCES
  kit/kit_test_support.h
  kit/test_lookups.cpp
  kit/test_messenger.cpp
  kit/test_pull_to_refresh.cpp
  kit/test_layouts.cpp
  kit/test_dialog.cpp
  kit/test_controls.cpp
  kit/test_desktop_input.cpp
  kit/test_code_keys.cpp
  kit/test_kit_keys.cpp
)
# The desktop colour-scheme test builds portal values; the input test sends real key events.
find_package(Qt6 REQUIRED COMPONENTS Test)
target_link_libraries(test_kit_views PRIVATE Qt6::DBus Qt6::Test)
tarnvale_add_test(test_kit_gallery SCREENS SOURCES
  kit/kit_test_support.h
  kit/test_gallery.cpp
)
target_compile_definitions(test_kit_gallery PRIVATE
  KIT_GALLERY_QML="${CMAKE_CURRENT_SOURCE_DIR}/kit/KitGallery.qml")
