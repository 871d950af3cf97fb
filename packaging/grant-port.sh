#!/bin/sh
# Lets the installed binary listen on port 976, which Linux keeps for root,
# by granting it cap_net_bind_service. Used by the install step and by the
# Debian package's post-install script.
binary="$1"
if [ "$(id -u)" -ne 0 ]; then
  echo "Quillory: not root, so $binary cannot listen on port 976; run as root: setcap cap_net_bind_service=+ep $binary" >&2
  exit 0
fi
if ! command -v setcap >/dev/null 2>&1; then
  echo "Quillory: setcap is missing (Debian package libcap2-bin); without it $binary cannot listen on port 976" >&2
  exit 0
fi
setcap cap_net_bind_service=+ep "$binary" || echo "Quillory: could not grant $binary the right to listen on port 976" >&2
