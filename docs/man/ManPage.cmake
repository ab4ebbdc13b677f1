# Turns one scdoc source into its roff page and the gzip-compressed copy that is installed
# (no name or time stamp in the gzip header, so the package is the same from build to build).
#   cmake -DSCDOC=... -DSOURCE=x.1.scd -DPAGE=x.1 -P ManPage.cmake
execute_process(COMMAND ${SCDOC} INPUT_FILE ${SOURCE} OUTPUT_FILE ${PAGE} RESULT_VARIABLE status)
if(status)
  file(REMOVE ${PAGE})
  message(FATAL_ERROR "scdoc failed on ${SOURCE}")
endif()
execute_process(COMMAND gzip -9 -n -c ${PAGE} OUTPUT_FILE ${PAGE}.gz RESULT_VARIABLE status)
if(status)
  message(FATAL_ERROR "gzip failed on ${PAGE}")
endif()
