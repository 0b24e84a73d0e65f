# corvane_profile_default(VAR VALUE DOC [KNOWN_DEFAULTS...])
#
# A cache variable whose default comes from the build profile. The value
# follows the profile when the profile changes, unless the user set it: a
# value counts as the user's when it differs from the default this folder
# last recorded for it (or, in a folder that recorded none, from every
# profile's default in KNOWN_DEFAULTS).
function(corvane_profile_default var value doc)
  set(recorded_var _CORVANE_PROFILE_DEFAULT_${var})
  set(follows FALSE)
  if(NOT DEFINED CACHE{${var}})
    set(follows TRUE)
  elseif(DEFINED CACHE{${recorded_var}})
    if("$CACHE{${var}}" STREQUAL "$CACHE{${recorded_var}}")
      set(follows TRUE)
    endif()
  else()
    foreach(known IN LISTS ARGN)
      if("$CACHE{${var}}" STREQUAL "${known}")
        set(follows TRUE)
      endif()
    endforeach()
  endif()
  if(follows)
    set(${var} "${value}" CACHE STRING "${doc}" FORCE)
  else()
    # Keep the user's value; only make sure the documentation is there.
    set(${var} "$CACHE{${var}}" CACHE STRING "${doc}")
  endif()
  set(${recorded_var} "${value}" CACHE INTERNAL "profile default of ${var}")
endfunction()
