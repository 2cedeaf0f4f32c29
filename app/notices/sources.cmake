# Sources of app/notices: the notice bell and its pop-up, the notices page with its compose
# form, and the speed rating sheet.
target_sources(tarnvale-app PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/notice_popup_service.h
  ${CMAKE_CURRENT_LIST_DIR}/notice_popup_service.cpp
  ${CMAKE_CURRENT_LIST_DIR}/notice_bell.h
  ${CMAKE_CURRENT_LIST_DIR}/notice_bell.cpp
  ${CMAKE_CURRENT_LIST_DIR}/notices_screen.h
  ${CMAKE_CURRENT_LIST_DIR}/notices_screen.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rating_dialog.h
  ${CMAKE_CURRENT_LIST_DIR}/rating_dialog.cpp
)
tarnvale_qml(
  qml/NoticePopupScheduler.qml
  qml/NoticePopupDialog.qml
  qml/NoticesScreen.qml
  qml/NoticeCard.qml
  qml/NoticeComposeForm.qml
  qml/RatingDialog.qml
)
