#!/usr/bin/env bash
# The main job: installs what is needed, builds the system, installs it into
# the program folder, covers a demo folder and starts the filter host and the
# keeping service (through systemd where it runs the machine, otherwise in a
# console run in this terminal). Run as root.
set -euo pipefail
cd "$(dirname "$0")/.."

program_folder=/opt/Zovrine/SLV
demo_folder=${ZOV_DEMO_FOLDER:-/srv/salvora-demo}
volumes_conf=/etc/Zovrine/SLV/volumes.conf

bash scripts/install-deps.sh
bash scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZOV_BUILD_TESTS=OFF -DZOV_BUILD_BENCHMARKS=OFF

# The programs and their data files (Defaults.cfg, ...) share one folder:
# the installed one, or the build tree's, which is laid out the same way.
cmake --install build --prefix "$program_folder" >/dev/null
# The client's menu entry and icon go where desktops look for them (the
# program folder's share/ is not on the XDG data path).
client_entry="$program_folder/share/applications/zovrine-slv-client.desktop"
if [ -e "$client_entry" ]; then
  mkdir -p /usr/local/share/applications /usr/local/share/icons/hicolor/scalable/apps
  ln -sf "$client_entry" /usr/local/share/applications/zovrine-slv-client.desktop
  ln -sf "$program_folder/share/icons/hicolor/scalable/apps/zovrine-salvora.svg" \
    /usr/local/share/icons/hicolor/scalable/apps/zovrine-salvora.svg
fi
for file in ZOVFltSvc ZOVFlt libMIRKSupport.so Defaults.cfg; do
  if [ ! -e "$program_folder/$file" ]; then
    echo "run.sh: $file is not installed; running from the build tree"
    program_folder=$PWD/build/bin
    break
  fi
done

# A demo folder that every local user may write in (like /tmp: sticky), covered.
mkdir -p "$demo_folder"
chmod 1777 "$demo_folder"
mkdir -p "$(dirname "$volumes_conf")"
touch "$volumes_conf"
grep -qxF "$demo_folder" "$volumes_conf" || echo "$demo_folder" >> "$volumes_conf"

cat <<TEXT

Salvora runs from $program_folder and covers $demo_folder.
Try it from another terminal, as any user:

    echo "first version" > $demo_folder/note.txt
    echo "second version" > $demo_folder/note.txt     # the first version is kept
    rm $demo_folder/note.txt                          # the file is kept

Within a few seconds the kept files are in the catalogue; as root:

    sqlite3 /run/Zovrine/raw/Volume*/'\$ZOV.Recycle.Bin'/SLVinList.dat \\
      'SELECT FileName, DeleteTime, FileSize FROM BinFiles;'
    ls -R /run/Zovrine/raw/Volume*/'\$ZOV.Recycle.Bin'/'Volume{local}'

Users list, read and restore their own kept files through the service (the
desktop client SLVClient, where it is built, or the client calls). Logs are
in /var/log/Zovrine/SLV (LoggingLevel=2 in /etc/Zovrine/SLV/ZOVFltSvc.conf
shows more).
TEXT

if [ -d /run/systemd/system ]; then
  # Writes ZOVFltSvc.service and ZOVFlt.service and enables the service; the
  # engine starts the filter host's unit itself.
  "$program_folder/ZOVFltSvc" -install -silent || [ $? -eq 49 ]  # 1073 (installed already) as an exit code
  systemctl daemon-reload
  systemctl restart ZOVFltSvc.service
  echo
  echo "The service runs: systemctl status ZOVFltSvc ZOVFlt; journalctl -u ZOVFltSvc"
else
  echo
  echo "systemd does not run this machine: the service runs here in a console run;"
  echo "it starts the filter host itself. Press Ctrl+C to stop it."
  exec "$program_folder/ZOVFltSvc" -console
fi
