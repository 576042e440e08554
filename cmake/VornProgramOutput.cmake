# cmake -DPROGRAM=... -DARGS=a;b -DOUTPUT=file -P VornProgramOutput.cmake
# Writes what PROGRAM prints for ARGS to OUTPUT, whole or not at all: for files a program of the
# build makes from its own tables. The guard keeps the messenger from handing the run to a copy
# that the builder's own host has installed.
set(ENV{ZEMBRA_TRAMPOLINE_GUARD} 1)
execute_process(COMMAND "${PROGRAM}" ${ARGS} OUTPUT_FILE "${OUTPUT}.tmp"
                RESULT_VARIABLE result ERROR_VARIABLE error)
if(NOT result EQUAL 0)
  file(REMOVE "${OUTPUT}.tmp")
  message(FATAL_ERROR "${PROGRAM} ${ARGS} failed (${result}): ${error}")
endif()
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
