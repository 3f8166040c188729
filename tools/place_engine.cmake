# Copies the stand-in engine to DST unless an engine of another origin lies there already.
if(EXISTS "${DST}" AND NOT EXISTS "${DST}.standin")
  return()
endif()
file(COPY_FILE "${SRC}" "${DST}")
file(TOUCH "${DST}.standin")
