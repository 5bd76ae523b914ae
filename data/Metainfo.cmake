# Writes the AppStream metainfo OUT from IN, with the web page and the
# screenshots where they are known. Included by CMakeLists.txt; also runs on
# its own (cmake -DIN=.. -DOUT=.. -DPROJECT_VERSION=.. -DVELMORA_RELEASE_DATE=..
# [-DVELMORA_HOMEPAGE=..] [-DVELMORA_SCREENSHOT_BASE_URL=..] -P Metainfo.cmake).
set(METAINFO_URLS "")
if(VELMORA_HOMEPAGE)
  set(METAINFO_URLS "\n  <url type=\"homepage\">${VELMORA_HOMEPAGE}</url>")
endif()
set(METAINFO_SCREENSHOTS "")
if(VELMORA_SCREENSHOT_BASE_URL)
  set(shots "${VELMORA_SCREENSHOT_BASE_URL}")
  if(NOT shots MATCHES "/$")
    string(APPEND shots "/")
  endif()
  string(CONCAT METAINFO_SCREENSHOTS "\n  <screenshots>"
    "\n    <screenshot type=\"default\">"
    "\n      <caption>Stations near you and your favourites, one playing</caption>"
    "\n      <image>${shots}main-window.png</image>\n    </screenshot>"
    "\n    <screenshot>\n      <caption>The tray's panel with the station now playing</caption>"
    "\n      <image>${shots}panel.png</image>\n    </screenshot>"
    "\n    <screenshot>\n      <caption>The history of the songs heard</caption>"
    "\n      <image>${shots}history.png</image>\n    </screenshot>"
    "\n    <screenshot>\n      <caption>The settings window</caption>"
    "\n      <image>${shots}settings.png</image>\n    </screenshot>"
    "\n  </screenshots>")
endif()
configure_file(${IN} ${OUT} @ONLY)
