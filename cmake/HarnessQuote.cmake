# _harness_quote(<out> <text>): <text> as one CMake bracket argument that reads back exactly as
# it is, whatever it holds (quotes, semicolons, brackets, "$", "#", backslashes, line breaks).
# The level of "=" is one the text cannot close early: no "]=...=]" of that level inside it, nor
# at its end together with the closing bracket.
function(_harness_quote out text)
  set(level "")
  while("${text}]" MATCHES "]${level}]")
    string(APPEND level "=")
  endwhile()
  # A line break right after the opening bracket is dropped when read: give it one to drop.
  set(open "[${level}[")
  if(text MATCHES "^\n")
    string(APPEND open "\n")
  endif()
  set(${out} "${open}${text}]${level}]" PARENT_SCOPE)
endfunction()

# _harness_quote_each(<out> <list variable>): each item of the list quoted, each after a space, as
# arguments of a generated command. An item that holds an escaped ";" stays one argument.
function(_harness_quote_each out list)
  set(text "")
  foreach(item IN LISTS ${list})
    _harness_quote(quoted "${item}")
    string(APPEND text " ${quoted}")
  endforeach()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()
