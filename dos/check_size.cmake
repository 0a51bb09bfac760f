# Prints the size of FILE and fails when it is larger than BUDGET bytes.
#   cmake -DFILE=TAVISRO.COM -DBUDGET=28672 -P check_size.cmake
file(SIZE ${FILE} size)
get_filename_component(name ${FILE} NAME)
if(size GREATER BUDGET)
  message(FATAL_ERROR "${name}: ${size} bytes, over its budget of ${BUDGET}")
endif()
message(STATUS "${name}: ${size} bytes (budget ${BUDGET})")
