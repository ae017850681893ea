# zubrinox_crlf_text(SOURCE DESTINATION [CONFIGURE]): writes the text file
# SOURCE, kept with LF line ends in the sources, to DESTINATION with CR LF,
# as Notepad and cmd.exe want them. CONFIGURE replaces @VAR@ references
# (@PROJECT_VERSION@) first; without it the text is copied as it is. A change
# of SOURCE configures the build again.
function(zubrinox_crlf_text source destination)
  get_filename_component(source ${source} ABSOLUTE)
  file(READ ${source} text)
  string(REPLACE "\r\n" "\n" text "${text}")
  if("CONFIGURE" IN_LIST ARGN)
    string(CONFIGURE "${text}" text @ONLY)
  endif()
  string(REPLACE "\n" "\r\n" text "${text}")
  # Copied into place only when it changed, so that nothing is redone.
  file(WRITE ${destination}.new "${text}")
  configure_file(${destination}.new ${destination} COPYONLY)
  file(REMOVE ${destination}.new)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
endfunction()
