# The build number of a tree: the commits since its release and the commit, "<n>.g<commit>", so
# that the package's version, <release>+<build number> (1.0.0+482.g041d458ab3), orders the builds
# of one release by their number, and every build of a release after those of the one before
# (dpkg --compare-versions). The release is the commit that set the project's VERSION. A tree
# without git history is build 0 of its release.
#
#   korvena_build_number(SOURCE_DIR RELEASE NUMBER_VAR [FILES_VAR])
#     FILES_VAR: the git files that change with a new commit, for a configure to depend on
#
# As a script, it prints the package's version of a tree:
#   cmake -DSOURCE_DIR=... -P cmake/build_number.cmake

function(korvena_build_number source_dir release number_var)
  set(number 0)
  set(files)
  find_program(korvena_git git)
  if(korvena_git)
    macro(korvena_git_output var)
      execute_process(COMMAND ${korvena_git} ${ARGN} WORKING_DIRECTORY ${source_dir}
        OUTPUT_VARIABLE ${var} OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE git_result)
      if(NOT git_result EQUAL 0)
        set(${var} "")
      endif()
    endmacro()
    korvena_git_output(top rev-parse --show-toplevel)
    get_filename_component(source_real ${source_dir} REALPATH)
    if(top)
      get_filename_component(top ${top} REALPATH)
    endif()
    # Only the tree's own history: a tree unpacked inside another repository is not one of its builds.
    if(top STREQUAL source_real)
      korvena_git_output(commit rev-parse --short=10 HEAD)
    endif()
    if(commit)
      korvena_git_output(release_commit log -1 --format=%H -S "project(korvena VERSION ${release}" -- CMakeLists.txt)
      if(release_commit)
        korvena_git_output(count rev-list --count ${release_commit}..HEAD)
      else()
        korvena_git_output(count rev-list --count HEAD)
      endif()
      if(count STREQUAL "")
        set(count 0)
      endif()
      set(number ${count}.g${commit})
      korvena_git_output(ref symbolic-ref -q HEAD)
      foreach(name HEAD ${ref} packed-refs)
        korvena_git_output(path rev-parse --git-path ${name})
        if(path AND NOT IS_ABSOLUTE ${path})
          set(path ${source_dir}/${path})
        endif()
        if(path AND EXISTS ${path})
          list(APPEND files ${path})
        endif()
      endforeach()
    endif()
  endif()
  set(${number_var} ${number} PARENT_SCOPE)
  if(ARGC GREATER 3)
    set(${ARGV3} ${files} PARENT_SCOPE)
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  file(STRINGS ${SOURCE_DIR}/CMakeLists.txt project_line REGEX "^project\\(korvena VERSION ")
  string(REGEX REPLACE "^project\\(korvena VERSION ([0-9.]+).*" "\\1" release "${project_line}")
  korvena_build_number(${SOURCE_DIR} ${release} number)
  message("${release}+${number}")
endif()
