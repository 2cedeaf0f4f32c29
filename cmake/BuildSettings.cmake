# Build settings: written into the bundle's Info.json, read at run time through the bundle.
set(TARNVALE_BUNDLE_IDENTIFIER "com.brenmoor.tarnvale" CACHE STRING "Bundle identifier")
set(TARNVALE_DISPLAY_NAME "Tarnvale" CACHE STRING "Display name of the application")
set(TARNVALE_TEAM_IDENTIFIER "BRENMOOR01" CACHE STRING "Team identifier (app-group prefix)")
set(TARNVALE_BUILD_NUMBER "1" CACHE STRING "Build number")
set(TARNVALE_API_ENDPOINT "" CACHE STRING "Explicit API endpoint (https only); empty lets discovery decide")
set(TARNVALE_WEBSITE "https://tarnvale.example" CACHE STRING "Product website")
set(TARNVALE_CARD_PROCESSOR_URL "https://api.stripe.com" CACHE STRING "The card processor's API base address")
set(TARNVALE_SUPPORT_EMAIL "support@tarnvale.example" CACHE STRING "Support e-mail address")
set(TARNVALE_ROOM_ID "dGFybnZhbGUtcm9vbS1pZGVudGlmaWVyLTAwMDAwMDA=" CACHE STRING "X-Room-Id header value (44 base64 characters)")

# Endpoint discovery: every public address is a setting.
set(TARNVALE_INITIAL_ENDPOINT "https://api.tarnvale.example/v1" CACHE STRING "Initial API endpoint of the first launches")
set(TARNVALE_CDN_TRACE_URL "https://www.cloudflare.com/cdn-cgi/trace" CACHE STRING "CDN trace page")
set(TARNVALE_SHORT_LINK_URL "https://bit.ly/tarnvale-endpoints" CACHE STRING "Short link to the seed file")
set(TARNVALE_SHORT_LINK_SERVICE "Bitly" CACHE STRING "Name of the short-link service, capitalised")
set(TARNVALE_RESOLVER_PROBE_HOST "dns.google" CACHE STRING "Host name resolved when the connectivity service fails")
set(TARNVALE_RAW_CONTENT_HOST "https://raw.githubusercontent.com" CACHE STRING "Raw-content host of the code-hosting service")
set(TARNVALE_SEED_OWNER "brenmoor" CACHE STRING "Owner of the seed repository")
set(TARNVALE_CDN_MIRROR_BASE "https://cdn.jsdelivr.net" CACHE STRING "CDN mirror of the seed repository")
set(TARNVALE_PROXY_MIRRORS "[{\"base\": \"https://mirror-a.tarnvale.example\", \"name\": \"Mirror A\"}, {\"base\": \"https://mirror-b.tarnvale.example\", \"name\": \"Mirror B\"}, {\"base\": \"https://mirror-c.tarnvale.example\", \"name\": \"Mirror C\"}, {\"base\": \"https://mirror-d.tarnvale.example\", \"name\": \"Mirror D\"}, {\"base\": \"https://mirror-e.tarnvale.example\", \"name\": \"\"}]" CACHE STRING "Proxy mirrors of the raw-content host (JSON array of {base, name})")
set(TARNVALE_SEED_HOST_PREFIX "api" CACHE STRING "First host label before a seed's label")
set(TARNVALE_SEED_HOST_PARENT "tarnvale.example" CACHE STRING "Parent domain after a seed's label")
set(TARNVALE_FALLBACK_SEEDS "[\"ZWRnZS1h\", \"ZWRnZS1i\", \"ZWRnZS1j\"]" CACHE STRING "Compiled-in seeds in priority order (JSON array)")

# The packaging decides the app group: the App Store build shares "group.com.brenmoor.tarnvale"
# with its app extension; the direct build's group starts with the signing team. The host tells
# the two apart by the system extension inside the bundle (host/README.md), which this build
# does not place, so it is the App Store packaging unless told otherwise.
set(TARNVALE_PACKAGING "appstore" CACHE STRING "Packaging: appstore or direct")
set_property(CACHE TARNVALE_PACKAGING PROPERTY STRINGS appstore direct)
if(TARNVALE_PACKAGING STREQUAL "appstore")
  set(TARNVALE_APP_GROUP "group.com.brenmoor.tarnvale")
elseif(TARNVALE_PACKAGING STREQUAL "direct")
  set(TARNVALE_APP_GROUP "${TARNVALE_TEAM_IDENTIFIER}.group.com.brenmoor.tarnvale")
else()
  message(FATAL_ERROR "TARNVALE_PACKAGING must be appstore or direct, not ${TARNVALE_PACKAGING}")
endif()

configure_file(${CMAKE_CURRENT_LIST_DIR}/Info.json.in ${TARNVALE_BUNDLE_DIR}/Info.json @ONLY)
# The local store's products: the plans' App Store product identifiers.
configure_file(${CMAKE_SOURCE_DIR}/assets/storekit/catalogue.json ${TARNVALE_BUNDLE_DIR}/storekit/catalogue.json COPYONLY)
