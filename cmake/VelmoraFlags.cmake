# One place for the flags every Velmora target shares.
add_library(velmora_flags INTERFACE)
target_compile_features(velmora_flags INTERFACE cxx_std_20)
set(CMAKE_CXX_EXTENSIONS OFF)
target_compile_options(velmora_flags INTERFACE
  -Wall -Wextra -Wold-style-cast -Wnon-virtual-dtor -Winvalid-pch)
target_compile_definitions(velmora_flags INTERFACE
  QT_NO_CAST_FROM_ASCII QT_NO_KEYWORDS QT_NO_FOREACH)
if(DEFINED ENV{CI} AND "$ENV{CI}" STREQUAL "true")
  target_compile_options(velmora_flags INTERFACE -Werror)
endif()

if(VELMORA_SANITIZE)
  target_compile_options(velmora_flags INTERFACE
    -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(velmora_flags INTERFACE -fsanitize=address,undefined)
  set(sanitizer_defaults ${CMAKE_SOURCE_DIR}/tests/sanitizers/defaults.cpp)
endif()
if(VELMORA_TSAN)
  target_compile_options(velmora_flags INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(velmora_flags INTERFACE -fsanitize=thread)
  set(sanitizer_defaults ${CMAKE_SOURCE_DIR}/tests/sanitizers/tsan_defaults.cpp)
endif()
if(sanitizer_defaults)
  # The suite's sanitizer defaults, compiled once and linked into every
  # program, so that a test binary or a program a test starts behaves the
  # same inside ctest and out. Only programs take them: a library with a copy
  # of its own would put a second set of interposed functions beside the
  # program's.
  add_library(velmora_sanitizer_defaults OBJECT ${sanitizer_defaults})
  target_link_libraries(velmora_sanitizer_defaults PRIVATE velmora_flags Qt6::Core)
  target_link_libraries(velmora_flags INTERFACE
    "$<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:$<TARGET_OBJECTS:velmora_sanitizer_defaults>>")
endif()
