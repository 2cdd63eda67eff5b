// The product logo, and `fillIcons`, which swaps the placeholders of the static pages (data-icon,
// data-google, data-logo) for the graphics.
import logoSource from '../../../config/icons/logo.svg';
import { html, Markup, replaceWithHtml, trusted } from './html.ts';
import { googleMark, iconMarkup } from './graphics.ts';

const LOGO_INSIDE = logoSource.slice(logoSource.indexOf('>') + 1, logoSource.lastIndexOf('</svg>'));

export function logoMark(size = 28): Markup {
  return html`<svg class="logo" width="${size}" height="${size}" viewBox="0 0 1024 1024" aria-hidden="true" focusable="false">${trusted(LOGO_INSIDE)}</svg>`;
}

function sizeOf(element: Element, fallback: number): number {
  const size = Number(element.getAttribute('data-size'));
  return Number.isFinite(size) && size > 0 ? size : fallback;
}

export function fillIcons(root: ParentNode = document): void {
  for (const element of [...root.querySelectorAll('[data-icon]')])
    replaceWithHtml(element, iconMarkup(element.getAttribute('data-icon') ?? '', sizeOf(element, 18)));
  for (const element of [...root.querySelectorAll('[data-google]')]) replaceWithHtml(element, googleMark(sizeOf(element, 18)));
  for (const element of [...root.querySelectorAll('[data-logo]')]) replaceWithHtml(element, logoMark(sizeOf(element, 28)));
}
