#!/usr/bin/env python3
"""The layer checker on small trees of its own."""

import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import verifier_couches as vc  # noqa: E402

GRAPHE = """# Architecture

```couches
kivano_commun: core/commun
kivano_db: core/db -> kivano_commun
kivano_etat: core/etat -> kivano_db
kivano_hote: native/src/lib -> kivano_commun
kivano_umbrella: native/src/lib/installation -> kivano_hote kivano_etat
```
"""

PROPRE = {
    "core/commun/json.h": "#pragma once\n",
    "core/db/base.h": '#pragma once\n#include "core/commun/json.h"\n',
    "core/etat/caisse.h": '#pragma once\n#include "core/db/base.h"\n#include "core/commun/json.h"\n',
    "native/src/lib/registre.h": '#pragma once\n#include <string>\n#include "core/commun/json.h"\n',
    "native/src/lib/installation.cpp": '#include "native/src/lib/registre.h"\n#include "core/etat/caisse.h"\n',
}


class Arbre:
    def __init__(self, fichiers, graphe=GRAPHE):
        self.dossier = tempfile.TemporaryDirectory()
        self.racine = self.dossier.name
        for chemin, texte in dict(fichiers, **{"docs/architecture.md": graphe}).items():
            complet = os.path.join(self.racine, chemin)
            os.makedirs(os.path.dirname(complet), exist_ok=True)
            with open(complet, "w", encoding="utf-8") as f:
                f.write(texte)

    def fautes(self):
        return vc.verifier(self.racine, os.path.join(self.racine, "docs", "architecture.md"))

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.dossier.cleanup()


class Verificateur(unittest.TestCase):
    def test_arbre_conforme(self):
        # Transitive deps and a file owned apart from its folder are allowed.
        with Arbre(PROPRE) as arbre:
            self.assertEqual(arbre.fautes(), [])

    def test_inclusion_qui_remonte_le_graphe(self):
        fichiers = dict(PROPRE)
        fichiers["core/db/installation.cpp"] = '#include "core/db/base.h"\n\n  #  include "core/etat/caisse.h"\n'
        with Arbre(fichiers) as arbre:
            fautes = arbre.fautes()
        self.assertEqual(len(fautes), 1, fautes)
        self.assertIn("core/db/installation.cpp:3:", fautes[0])
        self.assertIn("kivano_db -> kivano_etat", fautes[0])

    def test_fichier_du_dossier_partage_garde_sa_cible(self):
        # The folder's own target does not inherit the umbrella's deps.
        fichiers = dict(PROPRE)
        fichiers["native/src/lib/registre.cpp"] = '#include "native/src/lib/installation.h"\n'
        fichiers["native/src/lib/installation.h"] = "#pragma once\n"
        with Arbre(fichiers) as arbre:
            fautes = arbre.fautes()
        self.assertEqual(len(fautes), 1, fautes)
        self.assertIn("native/src/lib/registre.cpp:1: kivano_hote", fautes[0])

    def test_ce_qui_n_appartient_a_aucune_cible(self):
        fichiers = dict(PROPRE)
        fichiers["core/stock/stock.h"] = "#pragma once\n"
        fichiers["core/db/meta.cpp"] = '#include "core/clients/fiche.h"\n'
        with Arbre(fichiers) as arbre:
            fautes = sorted(arbre.fautes())
        self.assertEqual(len(fautes), 2, fautes)
        self.assertIn("core/db/meta.cpp:1: core/clients/fiche.h", fautes[0])
        self.assertIn("core/stock/stock.h: n'appartient", fautes[1])

    def test_graphe_invalide(self):
        cas = {
            "aucun bloc": "# Architecture\n",
            "dep inconnue": "```couches\nkivano_db: core/db -> kivano_rien\n```\n",
            "chemin deux fois": "```couches\na: core/db\nb: core/db\n```\n",
            "cible deux fois": "```couches\na: core/db\na: core/etat\n```\n",
            "ligne sans chemin": "```couches\na: -> b\nb: core/db\n```\n",
        }
        for nom, graphe in cas.items():
            with self.subTest(nom), Arbre(PROPRE, graphe) as arbre:
                with self.assertRaises(vc.GrapheInvalide):
                    arbre.fautes()

    def test_code_de_sortie(self):
        script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "verifier_couches.py")
        fichiers = dict(PROPRE)
        with Arbre(fichiers) as arbre:
            ok = subprocess.run([sys.executable, script, "--racine", arbre.racine], capture_output=True, text=True)
            with open(os.path.join(arbre.racine, "core/db/base.h"), "a", encoding="utf-8") as f:
                f.write('#include "core/etat/caisse.h"\n')
            ko = subprocess.run([sys.executable, script, "--racine", arbre.racine], capture_output=True, text=True)
        self.assertEqual(ok.returncode, 0, ok.stdout + ok.stderr)
        self.assertEqual(ko.returncode, 1)
        self.assertIn("core/db/base.h:3:", ko.stdout)


if __name__ == "__main__":
    unittest.main()
