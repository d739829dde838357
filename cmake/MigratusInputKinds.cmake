# The input kinds for what cannot include their C++ table (converter/core/input_kinds.cpp): the
# fuzz targets, the desktop's MIME package and entry, and the installer's associations. Each
# row's "name = value" fields are read from the table's text, in table order:
#   MIGRATUS_INPUT_KINDS               the extensions without their dot (fgd;fgs;vts;vta)
#   MIGRATUS_INPUT_KIND_DESCRIPTIONS   "doser schedule";...
#   MIGRATUS_INPUT_KIND_MIME_TYPES     application/x-verdano-doser-schedule;...
# The core's test InputKinds.BuildFilesMatchTheTable holds the files made here against the
# compiled table.

set(migratus_input_kinds_table ${PROJECT_SOURCE_DIR}/converter/core/input_kinds.cpp)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${migratus_input_kinds_table})
file(READ ${migratus_input_kinds_table} migratus_table_text)

# The values of one text field of every row.
function(migratus_read_kind_field field out)
  string(REGEX MATCHALL "\\.${field} = \"[^\"]*\"" matches "${migratus_table_text}")
  set(values "")
  foreach(match IN LISTS matches)
    string(REGEX REPLACE "^\\.${field} = \"([^\"]*)\"$" "\\1" value "${match}")
    list(APPEND values "${value}")
  endforeach()
  set(${out} "${values}" PARENT_SCOPE)
endfunction()

migratus_read_kind_field(extension migratus_extensions)
migratus_read_kind_field(description MIGRATUS_INPUT_KIND_DESCRIPTIONS)
migratus_read_kind_field(mime_type MIGRATUS_INPUT_KIND_MIME_TYPES)
list(TRANSFORM migratus_extensions REPLACE "^\\." "" OUTPUT_VARIABLE MIGRATUS_INPUT_KINDS)
list(LENGTH MIGRATUS_INPUT_KINDS migratus_kind_count)
foreach(list IN ITEMS MIGRATUS_INPUT_KIND_DESCRIPTIONS MIGRATUS_INPUT_KIND_MIME_TYPES)
  list(LENGTH ${list} length)
  if(migratus_kind_count EQUAL 0 OR NOT length EQUAL migratus_kind_count)
    message(FATAL_ERROR "${migratus_input_kinds_table}: every row needs its extension, "
                        "description and mime_type, each as name = \"value\" on one line")
  endif()
endforeach()

# Text made of one line per kind: TEMPLATE with @EXTENSION@, @DESCRIPTION@, @TITLE@ (the
# description with a capital) and @MIME_TYPE@ replaced.
function(migratus_lines_of_kinds template out)
  set(text "")
  math(EXPR last "${migratus_kind_count} - 1")
  foreach(i RANGE ${last})
    list(GET MIGRATUS_INPUT_KINDS ${i} EXTENSION)
    list(GET MIGRATUS_INPUT_KIND_DESCRIPTIONS ${i} DESCRIPTION)
    list(GET MIGRATUS_INPUT_KIND_MIME_TYPES ${i} MIME_TYPE)
    string(SUBSTRING "${DESCRIPTION}" 0 1 first)
    string(SUBSTRING "${DESCRIPTION}" 1 -1 rest)
    string(TOUPPER "${first}" first)
    set(TITLE "${first}${rest}")
    string(CONFIGURE "${template}" line @ONLY)
    string(APPEND text "${line}")
  endforeach()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# The desktop's MIME package and entry, installed from the build folder.
migratus_lines_of_kinds([[
  <mime-type type="@MIME_TYPE@">
    <comment>Verdano @DESCRIPTION@</comment>
    <sub-class-of type="application/octet-stream"/>
    <glob pattern="*.@EXTENSION@"/>
  </mime-type>
]] MIGRATUS_MIME_TYPE_ELEMENTS)
migratus_lines_of_kinds("@MIME_TYPE@;" MIGRATUS_DESKTOP_MIME_TYPES)
set(MIGRATUS_MIME_PACKAGE ${PROJECT_BINARY_DIR}/data/migratus.xml)
set(MIGRATUS_DESKTOP_ENTRY ${PROJECT_BINARY_DIR}/data/migratus.desktop)
configure_file(${PROJECT_SOURCE_DIR}/converter/gui/data/migratus.xml.in ${MIGRATUS_MIME_PACKAGE}
               @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/converter/gui/data/migratus.desktop.in
               ${MIGRATUS_DESKTOP_ENTRY} @ONLY)

# The installer's kinds (packaging/windows/migratus.nsi includes it; scripts/package.sh gives
# makensis its path).
migratus_lines_of_kinds("  !insertmacro \${MACRO} @EXTENSION@ \"@TITLE@\"\n" migratus_nsis_lines)
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/input_kinds.nsh CONTENT
"; The input kinds, each with its own \"Open with\" entry (made from the converter's table of
; input kinds by the build).
!macro ForEachKind MACRO
${migratus_nsis_lines}!macroend
" @ONLY)
