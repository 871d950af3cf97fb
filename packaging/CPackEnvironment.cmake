# Read by cpack when it makes the package.

# The staged install grants nothing; the package's post-install script does
# that on the machine it is installed on.
set(ENV{QUILLORY_PACKAGING} 1)

# The Maintainer follows Debian's convention for local builds: DEBFULLNAME
# and DEBEMAIL name whoever builds the package (DEBEMAIL may also hold
# "Name <address>" alone). Without them the field names the project's
# developers as a group, at an address of the domain reserved for examples,
# which reaches no one.
if(DEFINED ENV{DEBEMAIL} AND "$ENV{DEBEMAIL}" MATCHES "<")
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "$ENV{DEBEMAIL}")
elseif(DEFINED ENV{DEBEMAIL} AND DEFINED ENV{DEBFULLNAME})
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "$ENV{DEBFULLNAME} <$ENV{DEBEMAIL}>")
else()
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
endif()
