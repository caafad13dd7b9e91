const root = document.getElementById("root");
root.textContent = "Quorvanta";
export function boot() { return window.quorvantaBoot; }
//# sourceMappingURL=index-3f9c2a.js.map
