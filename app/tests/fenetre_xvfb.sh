#!/usr/bin/env bash
# The desktop window opens under a virtual X server with its title and size.
set -uo pipefail
binaire="$1"
donnees="$(mktemp -d)"
journal="$donnees/sortie.txt"
trap 'kill $pid 2>/dev/null; wait $pid 2>/dev/null; rm -rf "$donnees"' EXIT
export QTWEBENGINE_CHROMIUM_FLAGS="--disable-gpu --no-sandbox"
export QT_QPA_PLATFORM=xcb
export LIBGL_ALWAYS_SOFTWARE=1
"$binaire" --data-dir "$donnees" --port 0 >"$journal" 2>&1 &
pid=$!
for _ in $(seq 150); do
  if xwininfo -name "Kivano POS" >/dev/null 2>&1; then break; fi
  if ! kill -0 $pid 2>/dev/null; then echo "kivano-pos s’est arrêté :"; cat "$journal"; exit 1; fi
  sleep 0.2
done
infos="$(xwininfo -name "Kivano POS" 2>&1)" || { echo "fenêtre « Kivano POS » introuvable"; cat "$journal"; exit 1; }
largeur="$(awk '/Width:/ {print $2}' <<<"$infos")"
hauteur="$(awk '/Height:/ {print $2}' <<<"$infos")"
echo "fenêtre « Kivano POS » : ${largeur}×${hauteur}"
if [ "$largeur" != 1440 ] || [ "$hauteur" != 900 ]; then
  echo "taille attendue 1440×900"
  exit 1
fi
# A second launch hands over to the running instance and leaves.
if ! timeout 20 "$binaire" --data-dir "$donnees" >"$donnees/second.txt" 2>&1; then
  echo "le second lancement a échoué :"; cat "$donnees/second.txt"; exit 1
fi
grep -q "Kivano POS tourne déjà" "$donnees/second.txt" || { cat "$donnees/second.txt"; exit 1; }
kill -0 $pid || { echo "la première instance s’est arrêtée"; exit 1; }
echo "1 passed, 0 failed"
