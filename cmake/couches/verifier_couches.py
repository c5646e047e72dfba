#!/usr/bin/env python3
"""Checks every include of our own headers against the library graph.

The graph is the ```couches block of docs/architecture.md, one target a line:

    target: owned/path other/path/file -> dep1 dep2

A path is a folder or a file without its extension; a file belongs to the
target whose path is the longest one that covers it. A target may include
its own headers and those of the targets it reaches through its deps.
Exit status 1 with one line per fault (file:line, edge) when any include
breaks the graph, when a file or an include belongs to no target, or when
the graph names an unknown target.
"""

import argparse
import os
import re
import sys

RACINES = ("core", "native", "app", "server")
EXTENSIONS = (".h", ".hpp", ".cpp", ".cc")
INCLUSION = re.compile(r'^\s*#\s*include\s*"((?:%s)/[^"]+)"' % "|".join(RACINES))
BLOC = re.compile(r"^```couches\s*$(.*?)^```\s*$", re.M | re.S)


class GrapheInvalide(Exception):
    pass


def lire_graphe(texte):
    """Returns ({path: target}, {target: [deps]}) from the document's block."""
    blocs = BLOC.findall(texte)
    if len(blocs) != 1:
        raise GrapheInvalide("il faut exactement un bloc ```couches, trouvé : %d" % len(blocs))
    chemins, deps = {}, {}
    for numero, ligne in enumerate(blocs[0].splitlines(), 1):
        ligne = ligne.split("#", 1)[0].strip()
        if not ligne:
            continue
        m = re.match(r"^([\w.-]+)\s*:\s*(.*?)\s*(?:->\s*(.*))?$", ligne)
        if not m or not m.group(2):
            raise GrapheInvalide("ligne %d du bloc illisible : %r" % (numero, ligne))
        cible = m.group(1)
        if cible in deps:
            raise GrapheInvalide("cible déclarée deux fois : %s" % cible)
        deps[cible] = (m.group(3) or "").split()
        for chemin in m.group(2).split():
            chemin = chemin.strip("/")
            if chemin in chemins:
                raise GrapheInvalide("%s appartient à %s et à %s" % (chemin, chemins[chemin], cible))
            chemins[chemin] = cible
    for cible, liste in deps.items():
        for dep in liste:
            if dep not in deps:
                raise GrapheInvalide("%s dépend de %s, cible inconnue du graphe" % (cible, dep))
    return chemins, deps


def proprietaire(chemin, chemins):
    """Target owning a repository path, by the longest covering entry."""
    sans_extension = os.path.splitext(chemin)[0]
    meilleur = None
    for entree, cible in chemins.items():
        if sans_extension == entree or chemin.startswith(entree + "/"):
            if meilleur is None or len(entree) > len(meilleur[0]):
                meilleur = (entree, cible)
    return meilleur[1] if meilleur else None


def atteignables(deps):
    """Each target with the set of targets whose headers it may include."""
    resultat = {}
    for cible in deps:
        vues, pile = {cible}, list(deps[cible])
        while pile:
            dep = pile.pop()
            if dep not in vues:
                vues.add(dep)
                pile.extend(deps[dep])
        resultat[cible] = vues
    return resultat


def fichiers(racine):
    for dossier in RACINES:
        base = os.path.join(racine, dossier)
        for courant, sous, noms in os.walk(base):
            sous[:] = sorted(d for d in sous if d not in ("node_modules", "build") and not d.startswith("."))
            for nom in sorted(noms):
                if nom.endswith(EXTENSIONS):
                    yield os.path.relpath(os.path.join(courant, nom), racine).replace(os.sep, "/")


def verifier(racine, document):
    """Returns the list of faults, empty when every include keeps the graph."""
    with open(document, encoding="utf-8") as f:
        chemins, deps = lire_graphe(f.read())
    permis = atteignables(deps)
    fautes = []
    for fichier in fichiers(racine):
        cible = proprietaire(fichier, chemins)
        if cible is None:
            fautes.append("%s: n'appartient à aucune cible du graphe" % fichier)
            continue
        with open(os.path.join(racine, fichier), encoding="utf-8", errors="replace") as f:
            for numero, ligne in enumerate(f, 1):
                m = INCLUSION.match(ligne)
                if not m:
                    continue
                inclus = m.group(1)
                autre = proprietaire(inclus, chemins)
                if autre is None:
                    fautes.append("%s:%d: %s n'appartient à aucune cible du graphe" % (fichier, numero, inclus))
                elif autre not in permis[cible]:
                    fautes.append(
                        "%s:%d: %s inclut %s : %s -> %s n'est pas dans le graphe"
                        % (fichier, numero, cible, inclus, cible, autre)
                    )
    return fautes


def main():
    ici = os.path.dirname(os.path.abspath(__file__))
    parseur = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parseur.add_argument("--racine", default=os.path.normpath(os.path.join(ici, "..", "..")))
    parseur.add_argument("--graphe", help="document holding the block (default: docs/architecture.md)")
    args = parseur.parse_args()
    document = args.graphe or os.path.join(args.racine, "docs", "architecture.md")
    try:
        fautes = verifier(args.racine, document)
    except (GrapheInvalide, OSError) as e:
        print("graphe des bibliothèques : %s" % e, file=sys.stderr)
        return 2
    for faute in fautes:
        print(faute)
    if fautes:
        print("%d inclusion(s) hors du graphe des bibliothèques (%s)" % (len(fautes), document))
        return 1
    print("inclusions conformes au graphe des bibliothèques")
    return 0


if __name__ == "__main__":
    sys.exit(main())
