# cmake -DIN=<file> -DOUT=<file.cpp> -DNAME=<symbol> -P text_to_cpp.cmake
# Turns a text file (a page script) into a C++ string constant at build time.
file(READ ${IN} content)
string(FIND "${content}" ")tessel_text\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${IN} holds the raw-string delimiter")
endif()
file(WRITE ${OUT} "// Generated from ${IN}. Do not edit.\nextern const char ${NAME}[];\nconst char ${NAME}[] = R\"tessel_text(${content})tessel_text\";\n")
