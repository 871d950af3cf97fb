# Read by cpack: the staged install grants nothing; the package's
# post-install script does that on the machine it is installed on.
set(ENV{QUILLORY_PACKAGING} 1)
