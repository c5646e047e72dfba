// Screens of the application shell. One line per screen; a route whose
// screen is not built is not listed.
import type { ComponentType } from "preact";
import { Vente } from "./Vente";
import { Promotions } from "./Promotions";
import { Verification } from "./Verification";

export interface Route {
  chemin: string;
  titre: string;
  composant: ComponentType<{ params: Record<string, string> }>;
}

export const routes: Route[] = [
  { chemin: "/vente", titre: "Vente", composant: Vente },
  { chemin: "/promotions", titre: "Promotions", composant: Promotions },
  { chemin: "/verification", titre: "Vérification / Journal", composant: Verification },
];
