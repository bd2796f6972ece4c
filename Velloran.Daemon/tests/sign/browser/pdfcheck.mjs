// Small PDF helpers for the road's checks: a valid one-page document, the rectangles of the
// signature fields an update added, and pdftoppm's PPM output read as pixels.
import fs from 'node:fs';

export function minimalPdf(text) {
  const content = `BT /F1 24 Tf 72 720 Td (${text}) Tj ET`;
  const objects = [
    '<< /Type /Catalog /Pages 2 0 R >>',
    '<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
    '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R ' +
      '/Resources << /Font << /F1 5 0 R >> >> >>',
    `<< /Length ${content.length} >>\nstream\n${content}\nendstream`,
    '<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>',
  ];
  let pdf = '%PDF-1.7\n';
  const offsets = objects.map((body, i) => {
    const offset = pdf.length;
    pdf += `${i + 1} 0 obj\n${body}\nendobj\n`;
    return offset;
  });
  const xref = pdf.length;
  pdf += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`;
  for (const offset of offsets) pdf += `${String(offset).padStart(10, '0')} 00000 n \n`;
  pdf += `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return Buffer.from(pdf, 'latin1');
}

// [left, bottom, right, top] of each widget with an area in the bytes given.
export function signatureRects(bytes) {
  const text = bytes.toString('latin1');
  const rects = [];
  for (const match of text.matchAll(/\/Rect\s*\[([^\]]*)\]/g)) {
    const [a, b, c, d] = match[1].trim().split(/\s+/).map(Number);
    const rect = [Math.min(a, c), Math.min(b, d), Math.max(a, c), Math.max(b, d)];
    if (rect[2] - rect[0] > 0 && rect[3] - rect[1] > 0) rects.push(rect);
  }
  return rects;
}

// A binary PPM (P6, maxval 255).
export function readPpm(file) {
  const data = fs.readFileSync(file);
  const fields = [];
  let at = 0;
  while (fields.length < 4) {
    while (/\s/.test(String.fromCharCode(data[at]))) at++;
    if (data[at] === 0x23) {
      while (data[at] !== 0x0a) at++;
      continue;
    }
    let start = at;
    while (!/\s/.test(String.fromCharCode(data[at]))) at++;
    fields.push(data.toString('latin1', start, at));
  }
  at++;
  const [magic, width, height] = [fields[0], +fields[1], +fields[2]];
  if (magic !== 'P6') throw new Error(`not a binary PPM: ${magic}`);
  return {
    width,
    height,
    pixel: (x, y) => {
      const i = at + (y * width + x) * 3;
      return [data[i], data[i + 1], data[i + 2]];
    },
  };
}
