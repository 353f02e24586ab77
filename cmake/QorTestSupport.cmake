# Helpers shared by the tests, the benchmarks and the fuzz targets, as named
# targets to link instead of include paths into each other's folders:
#   qor-tools-common   tools/common (processor setup, demo signal, audio writer)
#   qor-test-support   tests/support (signals, level checks, the processor
#                      fixture, the reference signal path); brings qor-tools-common
add_library(qor-tools-common INTERFACE)
target_include_directories(qor-tools-common INTERFACE ${PROJECT_SOURCE_DIR}/tools/common)

add_library(qor-test-support INTERFACE)
target_include_directories(qor-test-support INTERFACE ${PROJECT_SOURCE_DIR}/tests/support)
target_link_libraries(qor-test-support INTERFACE qor-tools-common)
