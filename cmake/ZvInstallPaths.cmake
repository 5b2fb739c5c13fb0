# Where the deliverables are installed: one setting, read by the install
# rules, the daemon's unit (rendered from the service job), the application's
# service-job code and watchdog, the repair program, the polkit policy and
# the loader of the desktop bridge. Every installed path the code names comes
# from the header this writes (zv_install_paths.h), never by hand.
#
# The prefix is /usr unless one is given: the daemon's unit, the polkit
# policy and the application trust exactly these paths, so the same build
# installed elsewhere would not be found. GNUInstallDirs then gives Debian's
# folders (/etc, /var, the multiarch library folder).
if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
  set(CMAKE_INSTALL_PREFIX /usr CACHE PATH "Install prefix" FORCE)
endif()
include(GNUInstallDirs)

# The version of the service daemon and of the package that ships the four.
set(ZV_VERSION "4.0.5" CACHE STRING "Version of the daemon, of the application and of their Debian package")

# systemd's folder of the system's packaged units (/lib/systemd/system on Debian 12).
if(NOT DEFINED ZV_SYSTEMD_UNIT_DIR)
  set(_zv_unit_dir "")
  if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
    find_package(PkgConfig QUIET)
    if(PKG_CONFIG_FOUND)
      pkg_get_variable(_zv_unit_dir systemd systemdsystemunitdir)
    endif()
  endif()
  if(NOT _zv_unit_dir)
    set(_zv_unit_dir "${CMAKE_INSTALL_PREFIX}/lib/systemd/system")
  endif()
  set(ZV_SYSTEMD_UNIT_DIR "${_zv_unit_dir}" CACHE PATH "Folder of the daemon's systemd unit")
endif()

set(ZV_INSTALL_DAEMON "${CMAKE_INSTALL_FULL_SBINDIR}/vynvpn-enterprise")
set(ZV_INSTALL_CLI "${CMAKE_INSTALL_FULL_BINDIR}/vynvpn-cli")
set(ZV_INSTALL_APP "${CMAKE_INSTALL_FULL_BINDIR}/Razeduzo_download")
# The repair program's folder, shared with the overlay program the daemon starts.
set(ZV_INSTALL_HELPER_DIR "${CMAKE_INSTALL_FULL_LIBEXECDIR}/vynent")
set(ZV_INSTALL_REPAIR "${ZV_INSTALL_HELPER_DIR}/vynvpn-repair-service")
set(ZV_INSTALL_PLUGIN_DIR "${CMAKE_INSTALL_FULL_LIBDIR}/Razeduzo/plugins")
set(ZV_INSTALL_DESKBRIDGE "${ZV_INSTALL_PLUGIN_DIR}/DeskBridge.so")
set(ZV_INSTALL_UNIT "${ZV_SYSTEMD_UNIT_DIR}/vynvpn-enterprise.service")
set(ZV_INSTALL_DAEMON_CONF_DIR "${CMAKE_INSTALL_FULL_SYSCONFDIR}/vynvpn-enterprise")
set(ZV_INSTALL_UPGRADE_KEY "${ZV_INSTALL_DAEMON_CONF_DIR}/upgrade-key.pem")
set(ZV_INSTALL_LOCALAUTH_CONFIG "${ZV_INSTALL_DAEMON_CONF_DIR}/localauth.json")
set(ZV_INSTALL_APP_CONF_DIR "${CMAKE_INSTALL_FULL_SYSCONFDIR}/Razeduzo")
set(ZV_INSTALL_PROVIDER_SETTINGS "${ZV_INSTALL_APP_CONF_DIR}/provider.json")
set(ZV_INSTALL_POLKIT_DIR "${CMAKE_INSTALL_FULL_DATADIR}/polkit-1/actions")

configure_file(${CMAKE_CURRENT_LIST_DIR}/zv_install_paths.h.in ${CMAKE_BINARY_DIR}/generated/zv_install_paths.h @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/zv_version.h.in ${CMAKE_BINARY_DIR}/generated/zv_version.h @ONLY)
include_directories(${CMAKE_BINARY_DIR}/generated)
