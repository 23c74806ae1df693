# Regenerates the case-folding table from CaseFolding.txt and compares it with the committed
# header, so that the header never drifts from its generator. Skips (printing "SKIPPED:") when
# python3 or the Unicode data file is missing.
#
#   cmake -DPYTHON3=<python3 or empty> -DGENERATOR=<tools/gen_case_folding.py>
#         -DINPUT=<CaseFolding.txt> -DHEADER=<committed header> -DOUTPUT=<scratch file>
#         -P case_folding.cmake
if(NOT PYTHON3)
  message("SKIPPED: python3 not found; install it (Debian: python3) to check ${HEADER}")
  return()
endif()
if(NOT EXISTS "${INPUT}")
  message("SKIPPED: ${INPUT} not found; install it (Debian: unicode-data) to check ${HEADER}")
  return()
endif()
execute_process(
  COMMAND "${PYTHON3}" "${GENERATOR}" "${INPUT}"
  OUTPUT_FILE "${OUTPUT}"
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${GENERATOR} failed (${status})")
endif()
execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files "${OUTPUT}" "${HEADER}"
                RESULT_VARIABLE differ)
if(NOT differ EQUAL 0)
  message(FATAL_ERROR "${HEADER} differs from what ${GENERATOR} makes of ${INPUT} "
                      "(see ${OUTPUT}); regenerate it, or check the Unicode version")
endif()
message("${HEADER} matches ${INPUT}")
