# Makes the user's manual into HTML (cmake -P, from docs/CMakeLists.txt): the Markdown source
# through python3-markdown's markdown_py, in the page of the template.
#   -DMARKDOWN=markdown_py -DSOURCE=manual.md -DTEMPLATE=manual.html.in -DOUTPUT=manual.html
#   -DPROJECT_VERSION=1.0.0
# The table of contents ([TOC]) lists the chapters and their sections, not the page's title.
get_filename_component(folder "${OUTPUT}" DIRECTORY)
file(WRITE "${folder}/manual-markdown.json" "{\"toc\": {\"toc_depth\": \"2-3\"}}\n")
execute_process(
  COMMAND "${MARKDOWN}" --quiet --encoding=utf-8 --output_format=html --extension=tables
          --extension=toc --extension=fenced_code
          --extension_configs=${folder}/manual-markdown.json "${SOURCE}"
  OUTPUT_VARIABLE MANUAL_BODY
  RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR MANUAL_BODY STREQUAL "")
  message(FATAL_ERROR "${MARKDOWN} could not make ${SOURCE} into HTML")
endif()
string(STRIP "${MANUAL_BODY}" MANUAL_BODY)
# Written beside and renamed, so that an interrupted build leaves no half page.
configure_file("${TEMPLATE}" "${OUTPUT}.part" @ONLY)
file(RENAME "${OUTPUT}.part" "${OUTPUT}")
