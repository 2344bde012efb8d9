# Runs the host on one acceptance script with its output masked and
# compares the output, ended by the exit status, with the expected text;
# prints a diff on a mismatch.
#
#   cmake -DHOST=syncer_host -DSCRIPT=dir/NAME.script -DOUT_DIR=dir -P run_script.cmake
#
# The expected text is dir/NAME.expected next to the script.
get_filename_component(name ${SCRIPT} NAME_WE)
get_filename_component(dir ${SCRIPT} DIRECTORY)
execute_process(COMMAND ${HOST} --mask --timeout 600 --script ${SCRIPT}
                OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE status)
string(APPEND output "exit status ${status}\n")
file(MAKE_DIRECTORY ${OUT_DIR})
set(actual ${OUT_DIR}/${name}.actual)
file(WRITE ${actual} "${output}")
file(READ ${dir}/${name}.expected expected)
if(NOT output STREQUAL expected)
  execute_process(COMMAND diff -u ${dir}/${name}.expected ${actual})
  message(FATAL_ERROR "the output of ${name}.script differs from ${name}.expected (above)")
endif()
