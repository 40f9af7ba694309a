# Turns the page's source files into a header of byte arrays, so that the
# page is edited as HTML, CSS and JavaScript and still built into milview.
# -DOUT=header -DFILES=a|b|c (each becomes <name>_<ext>).
set(text "// Generated from milview/page/ at build time; edit those files.\n#pragma once\n#include <string_view>\nnamespace milview::page {\n")
string(REPLACE "|" ";" FILES "${FILES}")
foreach(f ${FILES})
  get_filename_component(name ${f} NAME)
  string(REPLACE "." "_" name ${name})
  file(READ ${f} hex HEX)
  string(LENGTH "${hex}" n)
  math(EXPR bytes "${n} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," hex "${hex}")
  string(APPEND text "inline constexpr char ${name}_bytes[] = {${hex} 0};\n")
  string(APPEND text "inline constexpr std::string_view ${name}{${name}_bytes, ${bytes}};\n")
endforeach()
string(APPEND text "}  // namespace milview::page\n")
file(WRITE ${OUT}.tmp "${text}")
file(RENAME ${OUT}.tmp ${OUT})
