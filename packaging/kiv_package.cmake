# Installation (make install: PREFIX and DESTDIR) and the Debian package
# (make deb, through CPack). Installed: the programs and kiv-newdoor in bin/,
# the manual pages, the sample door directory that kiv-newdoor copies in
# share/kiv/door/, and the README, copyright and changelog in share/doc/kiv/.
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
install(PROGRAMS ${PROJECT_BINARY_DIR}/kiv-newdoor DESTINATION ${CMAKE_INSTALL_BINDIR})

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
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/packaging/copyright
              ${KIV_GZIP_DIR}/changelog.gz
        DESTINATION ${KIV_DOC_DIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kiv)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS ${CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "KIV developers <kiv@example.org>")
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# dpkg-shlibdeps names the libraries the programs link: ncurses, the C++
# runtime, libc.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "BBS door with a private DOS-like shell and Zmodem")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "KIV is a door program that a bulletin-board system starts for one
connected caller. It gives the caller a small DOS-like shell over a
private directory of their own: list, rename and delete files, download
a file by Zmodem and upload files by Zmodem. Callers are registered by
name and visits can be logged. The sysop sees a local screen with a
status line and has function keys for help, chat, time and eject.
.
The caller's line is standard input/output, a socket (DOOR32.SYS) or a
serial device; the common drop files are read. kivcfg edits the door's
settings, kivmon lists the running sessions and opens a window on one,
kivz runs the Zmodem engine on its own, and kiv-newdoor lays out a door
directory.")
include(CPack)
