# kestrane_bundle_web_dir(<target> <folder>): compiles every file under <folder>
# into <target> as a GResource under /com/kestrane/Platform/app, where the app's
# scheme serves it as kestrane-app://app/<path> (hosts/desktop/DemoApp.cpp). The
# folder is read again when files are added or removed (CONFIGURE_DEPENDS).
function(kestrane_bundle_web_dir target folder)
  get_filename_component(web_dir "${folder}" ABSOLUTE)
  if(NOT IS_DIRECTORY "${web_dir}")
    message(FATAL_ERROR "the web folder ${folder} is not a folder")
  endif()
  find_program(GLIB_COMPILE_RESOURCES glib-compile-resources REQUIRED)
  file(GLOB_RECURSE web_files CONFIGURE_DEPENDS LIST_DIRECTORIES false RELATIVE "${web_dir}" "${web_dir}/*")
  set(xml "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<gresources>\n  <gresource prefix=\"/com/kestrane/Platform/app\">\n")
  set(web_deps "")
  foreach(f IN LISTS web_files)
    string(REPLACE "&" "&amp;" escaped "${f}")
    string(REPLACE "<" "&lt;" escaped "${escaped}")
    string(APPEND xml "    <file>${escaped}</file>\n")
    list(APPEND web_deps "${web_dir}/${f}")
  endforeach()
  string(APPEND xml "  </gresource>\n</gresources>\n")
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}-web-dir)
  file(CONFIGURE OUTPUT ${out}.gresource.xml CONTENT "${xml}")
  add_custom_command(
    OUTPUT ${out}.c
    COMMAND ${GLIB_COMPILE_RESOURCES} --generate-source --sourcedir=${web_dir} --target=${out}.c ${out}.gresource.xml
    DEPENDS ${out}.gresource.xml ${web_deps}
    COMMENT "Bundling the web folder ${web_dir} into ${target}")
  target_sources(${target} PRIVATE ${out}.c)
endfunction()
