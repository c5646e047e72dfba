// Screens of the application shell. One line per screen; a route whose
// screen is not built is not listed.
import type { ComponentType } from "preact";

export interface Route {
  chemin: string;
  titre: string;
  composant: ComponentType<{ params: Record<string, string> }>;
}

export const routes: Route[] = [
];
