# One place for the flags every Velmora target shares.
add_library(velmora_flags INTERFACE)
target_compile_features(velmora_flags INTERFACE cxx_std_20)
set(CMAKE_CXX_EXTENSIONS OFF)
target_compile_options(velmora_flags INTERFACE
  -Wall -Wextra -Wold-style-cast -Wnon-virtual-dtor)
target_compile_definitions(velmora_flags INTERFACE
  QT_NO_CAST_FROM_ASCII QT_NO_KEYWORDS QT_NO_FOREACH)
if(DEFINED ENV{CI} AND "$ENV{CI}" STREQUAL "true")
  target_compile_options(velmora_flags INTERFACE -Werror)
endif()

if(VELMORA_SANITIZE)
  target_compile_options(velmora_flags INTERFACE
    -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(velmora_flags INTERFACE -fsanitize=address,undefined)
  # Every executable gets the suite's sanitizer defaults compiled in.
  target_sources(velmora_flags INTERFACE ${CMAKE_SOURCE_DIR}/tests/sanitizers/defaults.cpp)
endif()
if(VELMORA_TSAN)
  target_compile_options(velmora_flags INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(velmora_flags INTERFACE -fsanitize=thread)
  target_sources(velmora_flags INTERFACE ${CMAKE_SOURCE_DIR}/tests/sanitizers/tsan_defaults.cpp)
endif()
