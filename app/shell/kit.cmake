# The shell kit: responsive sizing, theme, shared controls, messages and dialogs.
target_sources(tarnvale-app PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/kit/app_dialog.h
  ${CMAKE_CURRENT_LIST_DIR}/kit/app_dialog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kit/app_theme.h
  ${CMAKE_CURRENT_LIST_DIR}/kit/app_theme.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kit/clock_animation.h
  ${CMAKE_CURRENT_LIST_DIR}/kit/clock_animation.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kit/direct_paint_node.h
  ${CMAKE_CURRENT_LIST_DIR}/kit/direct_paint_node.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kit/desktop_color_scheme.h
  ${CMAKE_CURRENT_LIST_DIR}/kit/desktop_color_scheme.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kit/haptics.h
  ${CMAKE_CURRENT_LIST_DIR}/kit/haptics.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kit/icons.h
  ${CMAKE_CURRENT_LIST_DIR}/kit/icons.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kit/kit_completion.h
  ${CMAKE_CURRENT_LIST_DIR}/kit/kit_functions.h
  ${CMAKE_CURRENT_LIST_DIR}/kit/kit_functions.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kit/layouts.h
  ${CMAKE_CURRENT_LIST_DIR}/kit/layouts.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kit/lookups.h
  ${CMAKE_CURRENT_LIST_DIR}/kit/lookups.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kit/owned_image_item.h
  ${CMAKE_CURRENT_LIST_DIR}/kit/owned_image_item.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kit/pull_to_refresh.h
  ${CMAKE_CURRENT_LIST_DIR}/kit/pull_to_refresh.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kit/qr_code.h
  ${CMAKE_CURRENT_LIST_DIR}/kit/qr_code.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kit/system_share.h
  ${CMAKE_CURRENT_LIST_DIR}/kit/system_share.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kit/qev_messenger.h
  ${CMAKE_CURRENT_LIST_DIR}/kit/qev_messenger.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kit/screen_scale.h
  ${CMAKE_CURRENT_LIST_DIR}/kit/screen_scale.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kit/state_scope.h
  ${CMAKE_CURRENT_LIST_DIR}/kit/state_scope.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kit/tap_throttle.h
  ${CMAKE_CURRENT_LIST_DIR}/kit/tap_throttle.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kit/verification_code.h
  ${CMAKE_CURRENT_LIST_DIR}/kit/verification_code.cpp
)
# The desktop's colour scheme comes from the settings portal on the session bus.
find_package(Qt6 REQUIRED COMPONENTS DBus)
target_link_libraries(tarnvale-app PRIVATE Qt6::DBus)
# QR symbols (payment pages, invitations): the library is loaded by its run-time name when the
# first symbol is made, so only its header is used here.
find_package(PkgConfig REQUIRED)
pkg_check_modules(TARNVALE_QRENCODE REQUIRED IMPORTED_TARGET libqrencode)
target_include_directories(tarnvale-app PRIVATE ${TARNVALE_QRENCODE_INCLUDE_DIRS})
string(REGEX MATCH "^[0-9]+" _qrencode_major "${TARNVALE_QRENCODE_VERSION}")
target_compile_definitions(tarnvale-app PRIVATE TARNVALE_QRENCODE_SONAME="libqrencode.so.${_qrencode_major}")
# The QML type registration includes the kit's headers by file name.
target_include_directories(tarnvale-app PRIVATE ${CMAKE_CURRENT_LIST_DIR}/kit)
target_sources(tarnvale-app PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/kit/app_scroll_behavior.h
  ${CMAKE_CURRENT_LIST_DIR}/kit/app_scroll_behavior.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kit/focus_keeper.h
  ${CMAKE_CURRENT_LIST_DIR}/kit/focus_keeper.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kit/readable_texts.h
  ${CMAKE_CURRENT_LIST_DIR}/kit/readable_texts.cpp
)
# The lists the screens bind.
target_sources(tarnvale-app PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/kit/row_list_model.h
  ${CMAKE_CURRENT_LIST_DIR}/kit/row_list_model.cpp
)
tarnvale_qml(
  kit/qml/AppBar.qml
  kit/qml/AppButton.qml
  kit/qml/AppLogo.qml
  kit/qml/AppChip.qml
  kit/qml/AppDivider.qml
  kit/qml/AppProgressBar.qml
  kit/qml/AppScrollBar.qml
  kit/qml/AppSwitch.qml
  kit/qml/AppBuilderListView.qml
  kit/qml/AppCard.qml
  kit/qml/AppDialogCard.qml
  kit/qml/AppDialogSheet.qml
  kit/qml/AppModalDialog.qml
  kit/qml/ItemSlot.qml
  kit/qml/AppTextField.qml
  kit/qml/ChildListView.qml
  kit/qml/CollapsibleSection.qml
  kit/qml/DialogActionButton.qml
  kit/qml/EntryAnimation.qml
  kit/qml/FilterChipButton.qml
  kit/qml/HeroTitle.qml
  kit/qml/IconGlyph.qml
  kit/qml/IconListTile.qml
  kit/qml/InfoRow.qml
  kit/qml/InkHighlight.qml
  kit/qml/LoadingSpinner.qml
  kit/qml/MenuEntryTile.qml
  kit/qml/MessageBanner.qml
  kit/qml/PaddedScrollView.qml
  kit/qml/PageBackButton.qml
  kit/qml/PageHeader.qml
  kit/qml/PageScaffold.qml
  kit/qml/PlainTextButton.qml
  kit/qml/PrimaryButton.qml
  kit/qml/PullToRefresh.qml
  kit/qml/RefreshablePage.qml
  kit/qml/SectionCard.qml
  kit/qml/SectionHeading.qml
  kit/qml/SoftShadow.qml
  kit/qml/VerificationCodeInput.qml
  kit/qml/FocusRing.qml
  kit/qml/TapArea.qml
)
