// The lobby is the start page: drawn at build time into index.html, it shows with the first
// frame after its style sheet arrives, while its scripts load and take it over. Its list of
// servers is read from storage in the web view, so it is not part of the drawn page.
export const ssr = true;
