# Runs the model checker driver on MODEL and compares its output with GOLDEN.
execute_process(COMMAND ${DRIVER} ${MODEL} OUTPUT_VARIABLE actual RESULT_VARIABLE status)
file(READ ${GOLDEN} expected)
if(NOT actual STREQUAL expected)
  message(FATAL_ERROR "Output for ${MODEL} differs from ${GOLDEN}:\n--- got\n${actual}--- expected\n${expected}")
endif()
if(NOT status EQUAL EXPECTED_STATUS)
  message(FATAL_ERROR "Driver exit status ${status}, expected ${EXPECTED_STATUS}")
endif()
