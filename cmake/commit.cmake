# The commit that `rowgen --version` names, so that a build from any
# checkout but the release's own can be told from the release: "rowgen 2.0"
# is the tagged commit v2.0, "rowgen 2.0 (commit 3a55606abcde)" anything
# else. ROWGEN_COMMIT given on the command line wins, an empty one included
# (a release built from a copy of its sources); without it the commit is
# read from git when the sources are the top of a git checkout, and a copy
# without .git names none. A copy cannot know its commit, so whoever builds
# one to compare with a build from the checkout passes the same
# ROWGEN_COMMIT to both (.ci/run and release.sh do).
#
# The note goes into a header of its own, rewritten only when it changes, so
# that a new commit rebuilds the one source that prints it.

set(rowgen_commit "")
if(DEFINED ROWGEN_COMMIT)
  set(rowgen_commit "${ROWGEN_COMMIT}")
else()
  find_package(Git QUIET)
  if(GIT_FOUND)
    execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --show-toplevel
                    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                    OUTPUT_VARIABLE rowgen_git_top OUTPUT_STRIP_TRAILING_WHITESPACE
                    RESULT_VARIABLE rowgen_git_failed ERROR_QUIET)
    file(REAL_PATH "${PROJECT_SOURCE_DIR}" rowgen_source_real)
    if(NOT rowgen_git_failed AND rowgen_git_top)
      file(REAL_PATH "${rowgen_git_top}" rowgen_git_top)
    endif()
    # Sources copied into a folder inside another checkout (as CI copies
    # them into build-ci/) are not that checkout's commit.
    if(NOT rowgen_git_failed AND rowgen_git_top STREQUAL rowgen_source_real)
      execute_process(COMMAND ${GIT_EXECUTABLE} describe --exact-match --tags
                              --match v${PROJECT_VERSION} HEAD
                      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                      RESULT_VARIABLE rowgen_not_release OUTPUT_QUIET ERROR_QUIET)
      if(rowgen_not_release)
        execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --short=12 HEAD
                        WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                        OUTPUT_VARIABLE rowgen_commit OUTPUT_STRIP_TRAILING_WHITESPACE
                        ERROR_QUIET)
      endif()
      # A new commit configures again, so that the note follows it. The
      # branch's own file is there until git packs its refs.
      execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --path-format=absolute
                              --git-path HEAD --git-path packed-refs
                      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                      OUTPUT_VARIABLE rowgen_git_files OUTPUT_STRIP_TRAILING_WHITESPACE
                      ERROR_QUIET)
      execute_process(COMMAND ${GIT_EXECUTABLE} symbolic-ref -q HEAD
                      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                      OUTPUT_VARIABLE rowgen_branch OUTPUT_STRIP_TRAILING_WHITESPACE
                      ERROR_QUIET)
      if(rowgen_branch)
        execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --path-format=absolute
                                --git-path ${rowgen_branch}
                        WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                        OUTPUT_VARIABLE rowgen_branch_file OUTPUT_STRIP_TRAILING_WHITESPACE
                        ERROR_QUIET)
        string(APPEND rowgen_git_files "\n${rowgen_branch_file}")
      endif()
      string(REPLACE "\n" ";" rowgen_git_files "${rowgen_git_files}")
      foreach(file IN LISTS rowgen_git_files)
        if(EXISTS "${file}")
          set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${file}")
        endif()
      endforeach()
    endif()
  endif()
endif()

if(rowgen_commit MATCHES "[^0-9A-Za-z._+-]")
  message(FATAL_ERROR "ROWGEN_COMMIT \"${rowgen_commit}\" holds more than letters, digits and ._+-")
endif()
if(rowgen_commit)
  set(ROWGEN_VERSION_NOTE " (commit ${rowgen_commit})")
  message(STATUS "rowgen ${PROJECT_VERSION} (commit ${rowgen_commit})")
else()
  set(ROWGEN_VERSION_NOTE "")
endif()
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/generated/version_note.h CONTENT
  "// Made by cmake/commit.cmake: what `rowgen --version` adds after the version.\n#pragma once\n#define ROWGEN_VERSION_NOTE \"@ROWGEN_VERSION_NOTE@\"\n"
  @ONLY)
