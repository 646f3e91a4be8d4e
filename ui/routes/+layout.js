// Everything renders in the web view; the build still emits terminos.html.
export const prerender = true;
export const ssr = false;
