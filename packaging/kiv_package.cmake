# Installation (make install: PREFIX and DESTDIR; the Debian package of
# debian/ installs through the same rules). Installed: the programs,
# kiv-newdoor and kiv-try in bin/, the manual pages, the sample door directory
# that kiv-newdoor copies in share/kiv/door/, kiv-try's systemd units (not
# enabled) in lib/systemd/system/, and the README, copyright and changelog in
# share/doc/kiv/.
include(GNUInstallDirs)

# Directories made by the installation are 0755 whatever the umask.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(KIV_PROGRAMS kiv kivcfg kivz)
# kivmon, the sysop's monitor, where the tree has it.
if(TARGET kivmon)
  list(APPEND KIV_PROGRAMS kivmon)
endif()
install(TARGETS ${KIV_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# kiv-newdoor is installed with the version written in.
configure_file(${PROJECT_SOURCE_DIR}/scripts/kiv-newdoor ${PROJECT_BINARY_DIR}/kiv-newdoor @ONLY)
install(PROGRAMS ${PROJECT_BINARY_DIR}/kiv-newdoor ${PROJECT_SOURCE_DIR}/scripts/kiv-try
        DESTINATION ${CMAKE_INSTALL_BINDIR})

# The socket unit and its per-call service, which starts the kiv-try of this
# installation: the service is written when installing, since
# `cmake --install --prefix` (make install's PREFIX) may name another prefix
# than the build's. lib/ below the prefix, whatever the libraries' folder:
# systemd reads /usr/lib/systemd/system and /usr/local/lib/systemd/system.
install(CODE "
  set(KIV_TRY_PROGRAM \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/kiv-try\")
  configure_file(\"${PROJECT_SOURCE_DIR}/packaging/systemd/kiv-try@.service.in\"
                 \"${PROJECT_BINARY_DIR}/systemd/kiv-try@.service\" @ONLY)")
install(FILES ${PROJECT_SOURCE_DIR}/packaging/systemd/kiv-try.socket
              ${PROJECT_BINARY_DIR}/systemd/kiv-try@.service
        DESTINATION lib/systemd/system)

install(FILES ${PROJECT_SOURCE_DIR}/door/kiv.cfg ${PROJECT_SOURCE_DIR}/door/kiv.dat
              ${PROJECT_SOURCE_DIR}/door/help.txt
        DESTINATION ${CMAKE_INSTALL_DATADIR}/kiv/door)

# Debian wants manual pages and changelogs compressed, and without a time
# stamp (-n) so that two builds of one version give the same files.
set(KIV_GZIP_DIR ${PROJECT_BINARY_DIR}/gz)
set(KIV_GZIPPED)
function(kiv_gzip source name)
  set(output ${KIV_GZIP_DIR}/${name}.gz)
  add_custom_command(OUTPUT ${output}
                     COMMAND gzip -9nc ${source} > ${output}
                     DEPENDS ${source} VERBATIM)
  list(APPEND KIV_GZIPPED ${output})
  set(KIV_GZIPPED ${KIV_GZIPPED} PARENT_SCOPE)
endfunction()
file(MAKE_DIRECTORY ${KIV_GZIP_DIR})

# Every page in man/, in the section its name ends in (kivmon.1 too, once it
# is there).
file(GLOB KIV_MAN_PAGES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/man/*.[1-9])
foreach(page ${KIV_MAN_PAGES})
  get_filename_component(name ${page} NAME)
  string(REGEX REPLACE ".*\\.([1-9])$" "\\1" section ${name})
  kiv_gzip(${page} ${name})
  install(FILES ${KIV_GZIP_DIR}/${name}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
endforeach()

configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in ${PROJECT_BINARY_DIR}/changelog @ONLY)
kiv_gzip(${PROJECT_BINARY_DIR}/changelog changelog)
add_custom_target(kiv_gzipped ALL DEPENDS ${KIV_GZIPPED})

set(KIV_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/kiv)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/debian/copyright
              ${KIV_GZIP_DIR}/changelog.gz
        DESTINATION ${KIV_DOC_DIR})
