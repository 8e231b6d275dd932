# The oldest SQLite the front end's statements run on (concat_ws,
# string_agg, ORDER BY in aggregates, the jsonb functions, json_pretty).
set(VELQUOR_SQLITE_MIN_VERSION 3.46)

# Fails the configure when the system's SQLite is older than that.
function(velquor_check_system_sqlite version)
  if(version STREQUAL "")
    message(FATAL_ERROR "VELQUOR_SYSTEM_SQLITE: the system's SQLite version is unknown; "
                        "it needs ${VELQUOR_SQLITE_MIN_VERSION} or later")
  endif()
  if(version VERSION_LESS VELQUOR_SQLITE_MIN_VERSION)
    message(FATAL_ERROR "VELQUOR_SYSTEM_SQLITE needs SQLite ${VELQUOR_SQLITE_MIN_VERSION} or later; "
                        "the system has ${version}. Configure without it to build the pinned "
                        "SQLite 3.53.2 that scripts/deps.sh fetches.")
  endif()
endfunction()
