# Sources of app/l10n: the text objects, generated at build time from texts/*.json.
option(TARNVALE_L10N_STRICT "Fail the build when a locale lacks any text" ON)

set(TARNVALE_L10N_LOCALES
  en ar bn de es fa fil fr hi id it ja jv km ko ms my pt ru ta te th tr ur vi zh zh_SG)
set(_l10n_texts ${CMAKE_CURRENT_LIST_DIR}/texts)
set(_l10n_gen_root ${CMAKE_CURRENT_BINARY_DIR}/l10n_gen)
set(_l10n_gen_dir ${_l10n_gen_root}/l10n)
set(_l10n_inputs ${_l10n_texts}/members.def)
foreach(_loc ${TARNVALE_L10N_LOCALES})
  list(APPEND _l10n_inputs ${_l10n_texts}/${_loc}.json)
endforeach()
set(_l10n_strict "")
if(TARNVALE_L10N_STRICT)
  set(_l10n_strict --strict)
endif()

# The report lists, per locale, the plain texts that still show in English.
add_custom_command(
  OUTPUT ${_l10n_gen_dir}/app_text_members.h ${_l10n_gen_dir}/app_text_members.cpp ${_l10n_gen_dir}/l10n_missing.txt
  COMMAND ${CMAKE_COMMAND} -E make_directory ${_l10n_gen_dir}
  COMMAND tarnvale-l10n-gen
    --members ${_l10n_texts}/members.def --texts ${_l10n_texts}
    --header ${_l10n_gen_dir}/app_text_members.h --source ${_l10n_gen_dir}/app_text_members.cpp
    --report ${_l10n_gen_dir}/l10n_missing.txt ${_l10n_strict}
  DEPENDS tarnvale-l10n-gen ${_l10n_inputs}
  COMMENT "Generating the App's text tables"
  VERBATIM)

target_include_directories(tarnvale-app PUBLIC ${_l10n_gen_root})
# The QML type registration includes headers by their bare names.
target_include_directories(tarnvale-app PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_sources(tarnvale-app PRIVATE
  ${_l10n_gen_dir}/app_text_members.h
  ${_l10n_gen_dir}/app_text_members.cpp
  ${CMAKE_CURRENT_LIST_DIR}/text_catalog.h
  ${CMAKE_CURRENT_LIST_DIR}/text_catalog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/locale_id.h
  ${CMAKE_CURRENT_LIST_DIR}/locale_id.cpp
  ${CMAKE_CURRENT_LIST_DIR}/app_localizations.h
  ${CMAKE_CURRENT_LIST_DIR}/app_localizations.cpp
  ${CMAKE_CURRENT_LIST_DIR}/localization_scope.h
  ${CMAKE_CURRENT_LIST_DIR}/localization_scope.cpp
  ${CMAKE_CURRENT_LIST_DIR}/supported_locales.h
  ${CMAKE_CURRENT_LIST_DIR}/supported_locales.cpp
  ${CMAKE_CURRENT_LIST_DIR}/english_counts.h
  ${CMAKE_CURRENT_LIST_DIR}/app_locale.h
  ${CMAKE_CURRENT_LIST_DIR}/app_locale.cpp
  ${CMAKE_CURRENT_LIST_DIR}/date_text.h
  ${CMAKE_CURRENT_LIST_DIR}/date_text.cpp
)
include(${CMAKE_CURRENT_LIST_DIR}/region/sources.cmake)
