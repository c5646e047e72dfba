// Hash routing: "#/vente", "#/fiche/42", "#/client…" (customer display),
// "#/kds…" (kitchen display).
import { useEffect, useState } from "preact/hooks";

export type Fenetre = "principale" | "client" | "kds";

export function cheminCourant(): string {
  const h = window.location.hash.replace(/^#/, "");
  return h.startsWith("/") ? h : "/";
}

export function typeFenetre(hash = window.location.hash): Fenetre {
  if (hash.startsWith("#/client")) return "client";
  if (hash === "#/kds" || hash.startsWith("#/kds?") || hash.startsWith("#/kds/")) return "kds";
  return "principale";
}

export function naviguer(chemin: string) {
  window.location.hash = chemin;
}

export function useChemin(): string {
  const [chemin, setChemin] = useState(cheminCourant());
  useEffect(() => {
    const f = () => setChemin(cheminCourant());
    window.addEventListener("hashchange", f);
    return () => window.removeEventListener("hashchange", f);
  }, []);
  return chemin;
}

// "/fiche/:id" matches "/fiche/42" with {id: "42"}.
export function correspond(modele: string, chemin: string): Record<string, string> | null {
  const a = modele.split("/").filter(Boolean);
  const b = chemin.split("?")[0].split("/").filter(Boolean);
  if (a.length !== b.length) return null;
  const params: Record<string, string> = {};
  for (let i = 0; i < a.length; i++) {
    if (a[i].startsWith(":")) params[a[i].slice(1)] = decodeURIComponent(b[i]);
    else if (a[i] !== b[i]) return null;
  }
  return params;
}
