// Our own drawings. Tool icons sit on an 18-unit grid, chevrons on a 14-unit grid, so the
// stroke widths are in pixels; the logo mark is drawn on a 48-unit grid.

const icon = (body: string) =>
  `<svg class="icon" viewBox="0 0 18 18" width="18" height="18" aria-hidden="true">${body}</svg>`;

export const chevron =
  '<svg class="chevron" viewBox="0 0 14 14" width="14" height="14" aria-hidden="true">' +
  '<path d="M3.5 5.25 7 8.75l3.5-3.5"/></svg>';

export const helpIcon = icon(
  '<circle cx="9" cy="9" r="7"/><path d="M6.9 7.1a2.2 2.2 0 1 1 3 2.05c-.6.3-.9.75-.9 1.35v.3M9 13.2v.05"/>',
);

export const gearIcon = icon(
  '<circle cx="9" cy="9" r="2.3"/><path d="M14.01 7.61L16.12 7.92L16.12 10.08L14.01 10.39L13.52 11.56' +
    "L14.8 13.27L13.27 14.8L11.56 13.52L10.39 14.01L10.08 16.12L7.92 16.12L7.61 14.01L6.44 13.52" +
    "L4.73 14.8L3.2 13.27L4.48 11.56L3.99 10.39L1.88 10.08L1.88 7.92L3.99 7.61L4.48 6.44L3.2 4.73" +
    'L4.73 3.2L6.44 4.48L7.61 3.99L7.92 1.88L10.08 1.88L10.39 3.99L11.56 4.48L13.27 3.2L14.8 4.73L13.52 6.44Z"/>',
);

export const globeIcon = icon(
  '<circle cx="9" cy="9" r="7"/><path d="M2 9h14M9 2c-2 1.9-3 4.2-3 7s1 5.1 3 7c2-1.9 3-4.2 3-7s-1-5.1-3-7"/>',
);

export const sunIcon = icon(
  '<circle cx="9" cy="9" r="3.2"/><path d="M9 1.6v1.8M9 14.6v1.8M1.6 9h1.8M14.6 9h1.8M3.77 3.77l1.27 1.27' +
    'M12.96 12.96l1.27 1.27M3.77 14.23l1.27-1.27M12.96 5.04l1.27-1.27"/>',
);

export const moonIcon = icon('<path d="M15.2 10.7A6.6 6.6 0 1 1 7.3 2.8a5.1 5.1 0 0 0 7.9 7.9z"/>');

export const systemIcon = icon(
  '<circle cx="9" cy="9" r="6.6"/><path class="solid" d="M9 2.4a6.6 6.6 0 0 1 0 13.2z"/>',
);

// Two nested open rings: the C of Corvane, white on the brand gradient.
export const logoMark =
  '<span class="mark" aria-hidden="true"><svg viewBox="0 0 48 48" width="20" height="20">' +
  '<path d="M33.2 16.3A12 12 0 1 0 33.2 31.7M28.4 20.6A5.5 5.5 0 1 0 28.4 27.4"/></svg></span>';

// "Corvane" as one stroked path on a 19-unit-high grid, shown 17.8 px high.
export const wordmark =
  '<svg class="wordmark" role="img" aria-label="Corvane" viewBox="0 0 81.2 19" width="76.07" height="17.8">' +
  '<path d="M12.1 4.2A6.5 7.5 0 1 0 12.1 14.8M15.1 12a5 5 0 1 0 10 0a5 5 0 1 0-10 0M27.7 7v10m0-5.5' +
  "a4.5 4.5 0 0 1 4.5-4.5M34.4 7l4.5 10 4.5-10M46 12a5 5 0 1 0 10 0a5 5 0 1 0-10 0M56 7v10M58.6 17V7" +
  'm0 4.5a4.5 4.5 0 0 1 9 0V17M70.2 12h10A5 5 0 1 0 78.74 15.54"/></svg>';

export const moreIcon = icon(
  '<circle class="solid" cx="3.5" cy="9" r="1.5"/><circle class="solid" cx="9" cy="9" r="1.5"/>' +
    '<circle class="solid" cx="14.5" cy="9" r="1.5"/>',
);
