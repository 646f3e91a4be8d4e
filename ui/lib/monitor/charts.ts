// The dashboard's two line charts. Only the Chart.js parts they draw with are registered.
import {
	CategoryScale,
	Chart,
	Filler,
	LinearScale,
	LineController,
	LineElement,
	PointElement,
	Tooltip,
	type ChartConfiguration
} from 'chart.js';

Chart.register(LineController, LineElement, PointElement, LinearScale, CategoryScale, Filler, Tooltip);

export interface SeriesStyle {
	border: string;
	/** r, g, b of the fill gradient. */
	rgb: string;
}

export const CPU_STYLE: SeriesStyle = { border: '#3b82f6', rgb: '59, 130, 246' };
export const RAM_STYLE: SeriesStyle = { border: '#a855f7', rgb: '168, 85, 247' };

type GradientSource = Pick<CanvasRenderingContext2D, 'createLinearGradient'>;

export function fillGradient(ctx: GradientSource, style: SeriesStyle): CanvasGradient {
	const g = ctx.createLinearGradient(0, 0, 0, 150);
	g.addColorStop(0, `rgba(${style.rgb}, 0.4)`);
	g.addColorStop(1, `rgba(${style.rgb}, 0.0)`);
	return g;
}

export function lineChartConfig(labels: string[], data: number[], style: SeriesStyle, background: CanvasGradient | string): ChartConfiguration<'line', number[], string> {
	return {
		type: 'line',
		data: {
			labels,
			datasets: [
				{
					data,
					borderColor: style.border,
					backgroundColor: background,
					fill: true,
					borderWidth: 2,
					tension: 0.4,
					pointRadius: 0
				}
			]
		},
		options: {
			responsive: true,
			maintainAspectRatio: false,
			animation: { duration: 200 },
			scales: {
				y: { min: 0, max: 100, display: false },
				x: { display: false }
			},
			plugins: { tooltip: { enabled: false } },
			layout: { padding: 0 }
		}
	};
}

export function createLineChart(canvas: HTMLCanvasElement, labels: string[], data: number[], style: SeriesStyle): Chart<'line', number[], string> {
	const ctx = canvas.getContext('2d');
	const background = ctx ? fillGradient(ctx, style) : `rgba(${style.rgb}, 0.4)`;
	return new Chart(canvas, lineChartConfig(labels, data, style, background));
}

/** Puts a new sample window into a chart and redraws it. */
export function showSamples(chart: Chart<'line', number[], string>, data: number[]): void {
	chart.data.datasets[0].data = data;
	chart.update();
}
