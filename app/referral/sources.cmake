# The referral page: links and invite texts, tiers and figures, the invitation card and the
# share panel.
target_sources(tarnvale-app PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/referral_links.h
  ${CMAKE_CURRENT_LIST_DIR}/referral_links.cpp
  ${CMAKE_CURRENT_LIST_DIR}/referral_figures.h
  ${CMAKE_CURRENT_LIST_DIR}/referral_figures.cpp
  ${CMAKE_CURRENT_LIST_DIR}/referral_screen.h
  ${CMAKE_CURRENT_LIST_DIR}/referral_screen.cpp
  ${CMAKE_CURRENT_LIST_DIR}/referral_share_panel.h
  ${CMAKE_CURRENT_LIST_DIR}/referral_share_panel.cpp
)
# Share addresses of the chat services: scheme and host of each public share link.
set(TARNVALE_SHARE_WHATSAPP "https://wa.me" CACHE STRING "WhatsApp share address (scheme and host)")
set(TARNVALE_SHARE_TELEGRAM "https://t.me" CACHE STRING "Telegram share address (scheme and host)")
set(TARNVALE_SHARE_TWITTER "https://twitter.com" CACHE STRING "X share address (scheme and host)")
set(TARNVALE_SHARE_FACEBOOK "https://www.facebook.com" CACHE STRING "Facebook share address (scheme and host)")
set(TARNVALE_SHARE_REDDIT "https://www.reddit.com" CACHE STRING "Reddit share address (scheme and host)")
set(TARNVALE_SHARE_WECHAT "weixin://dl" CACHE STRING "WeChat app link (scheme and host)")
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/referral_links.cpp PROPERTIES
  COMPILE_DEFINITIONS "TARNVALE_WEBSITE=\"${TARNVALE_WEBSITE}\";TARNVALE_SHARE_WHATSAPP=\"${TARNVALE_SHARE_WHATSAPP}\";TARNVALE_SHARE_TELEGRAM=\"${TARNVALE_SHARE_TELEGRAM}\";TARNVALE_SHARE_TWITTER=\"${TARNVALE_SHARE_TWITTER}\";TARNVALE_SHARE_FACEBOOK=\"${TARNVALE_SHARE_FACEBOOK}\";TARNVALE_SHARE_REDDIT=\"${TARNVALE_SHARE_REDDIT}\";TARNVALE_SHARE_WECHAT=\"${TARNVALE_SHARE_WECHAT}\"")
tarnvale_qml(
  qml/ReferralScreen.qml
  qml/ReferralCodeTab.qml
  qml/ReferralLinkRow.qml
  qml/ReferralShareCard.qml
  qml/ReferralLevelsTab.qml
  qml/ReferralRequirementBox.qml
  qml/ReferralDownlineTab.qml
  qml/ReferralEarningsTab.qml
  qml/ReferralSharePanel.qml
)
