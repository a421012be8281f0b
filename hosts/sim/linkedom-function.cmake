# cmake -DINPUT=worker.js -DOUTPUT=linkedom.js -P linkedom-function.cmake
# Turns the DOM library's ES-module bundle (one module, no imports, ending in
# `export { a, b as c, ... };`) into a function expression that returns those
# names as an object, so a classic script can make a DOM of its own.
file(READ "${INPUT}" text)
string(FIND "${text}" "export {" at REVERSE)
if(at EQUAL -1)
  message(FATAL_ERROR "${INPUT}: no final export statement")
endif()
string(SUBSTRING "${text}" 0 ${at} body)
string(SUBSTRING "${text}" ${at} -1 tail)
string(REGEX REPLACE "^export {([^}]*)}.*$" "\\1" names "${tail}")
string(REGEX REPLACE "([A-Za-z0-9_$]+)[ \t\r\n]+as[ \t\r\n]+([A-Za-z0-9_$]+)" "\\2: \\1" names "${names}")
file(WRITE "${OUTPUT}" "(function () {\n${body}\nreturn {${names}};\n})")
